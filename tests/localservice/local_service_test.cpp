// vesmor-local-service run as scripts/run and the end-to-end tests run it: sign-in by the code it
// prints, the account and its date of birth, uploads into its storage, the answers for what it
// can't do, its log, and a kill and a restart that lose nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <regex>
#include <string>

#include "vz/core/http.h"
#include "vz/core/json.h"
#include "vz/core/process.h"
#include "vz/test/local_service.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::core::Child;
using vz::core::Json;

struct Answer {
  long status = 0;
  Json body;
  std::string text;
};

class Service {
 public:
  Service(const fs::path& state, int port = 0, int storage_port = 0) {
    auto started = vz::test::LocalService::start({VZ_LOCAL_SERVICE, state, port, storage_port, {}});
    if (!started) throw std::runtime_error(started.error());
    service_ = std::move(*started);
    origin = service_->origin();
    this->port = service_->port();
    EXPECT_TRUE(std::regex_match(origin, std::regex("http://127\\.0\\.0\\.1:[0-9]+"))) << origin;
  }

  Answer ask(const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt,
             const std::string& token = {}) const {
    vz::core::HttpRequest request;
    request.method = method;
    request.url = path.starts_with("http") ? path : origin + path;
    if (body) {
      request.body = body->dump();
      request.headers.push_back({"Content-Type", "application/json"});
    }
    if (!token.empty()) request.bearer_token = token;
    request.total_timeout = std::chrono::seconds(20);
    auto response = vz::core::http_request(request);
    EXPECT_TRUE(response) << method << " " << path << ": " << (response ? "" : response.error().message);
    if (!response) return {};
    return {response->status, Json::parse(response->body, nullptr, false), response->body};
  }

  Answer put(const std::string& url, const std::string& bytes) const {
    vz::core::HttpRequest request;
    request.method = "PUT";
    request.url = url;
    request.body = bytes;
    request.total_timeout = std::chrono::seconds(20);
    auto response = vz::core::http_request(request);
    EXPECT_TRUE(response) << (response ? "" : response.error().message);
    return response ? Answer{response->status, Json::parse(response->body, nullptr, false), response->body} : Answer{};
  }

  // Asks for a code and signs in with what the service printed; the token.
  std::string sign_in(const std::string& email) {
    EXPECT_EQ(
        ask("POST", "/api/auth/email-otp/send-verification-otp", Json{{"email", email}, {"type", "sign-in"}}).status,
        200);
    const std::string code = printed_code(email);
    Answer signed_in = ask("POST", "/api/auth/sign-in/email-otp", Json{{"email", email}, {"otp", code}});
    EXPECT_EQ(signed_in.status, 200) << signed_in.text;
    return signed_in.body.value("token", "");
  }

  std::string printed_code(const std::string& email) {
    auto code = service_->code_for(email, std::chrono::seconds(20));
    EXPECT_TRUE(code) << code.error();
    return code.value_or("");
  }

  Child& child() { return service_->child(); }

  std::string origin;
  int port = 0;

 private:
  std::unique_ptr<vz::test::LocalService> service_;
};

class LocalService : public ::testing::Test {
 protected:
  fs::path state() const { return dir.path() / "state"; }
  std::string log() const { return vz::test::read_text(state() / "service.log"); }
  vz::test::TempDir dir;
};

TEST_F(LocalService, SignsInWithThePrintedCodeAndKeepsTheDateOfBirth) {
  Service service(state());
  ASSERT_EQ(
      service.ask("POST", "/api/auth/email-otp/send-verification-otp", Json{{"email", " Ada@Example.org "}}).status,
      200);
  const std::string code = service.printed_code("ada@example.org");

  // A wrong code answers as the service's own, which the app tells apart by its body.
  Answer wrong = service.ask("POST", "/api/auth/sign-in/email-otp", Json{{"email", "ada@example.org"}, {"otp", "x"}});
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body.value("code", ""), "INVALID_OTP");

  Answer signed_in =
      service.ask("POST", "/api/auth/sign-in/email-otp", Json{{"email", "ada@example.org"}, {"otp", code}});
  ASSERT_EQ(signed_in.status, 200) << signed_in.text;
  const std::string token = signed_in.body["token"];
  EXPECT_EQ(signed_in.body["user"]["email"], "ada@example.org");
  EXPECT_TRUE(signed_in.body["user"]["id"].is_string());
  // A code is good for one sign-in.
  EXPECT_EQ(
      service.ask("POST", "/api/auth/sign-in/email-otp", Json{{"email", "ada@example.org"}, {"otp", code}}).status,
      400);

  Answer account = service.ask("GET", "/v1/account", std::nullopt, token);
  EXPECT_EQ(account.text, R"({"email":"ada@example.org","born":null,"required":true})");
  EXPECT_EQ(service.ask("GET", "/v1/account", std::nullopt, "not-a-token").status, 401);
  EXPECT_EQ(service.ask("GET", "/v1/account").status, 401);

  for (const char* not_a_date : {"2000-02-30", "1899-12-31", "2990-01-01", "01.02.2000", ""}) {
    EXPECT_EQ(service.ask("POST", "/v1/account/born", Json{{"born", not_a_date}}, token).status, 422) << not_a_date;
  }
  EXPECT_EQ(service.ask("POST", "/v1/account/born", Json{{"born", "1990-05-17"}}, token).status, 200);
  EXPECT_EQ(service.ask("GET", "/v1/account", std::nullopt, token).text,
            R"({"email":"ada@example.org","born":"1990-05-17","required":false})");

  // Signing out ends that token only.
  const std::string second = service.sign_in("ada@example.org");
  EXPECT_EQ(service.ask("POST", "/api/auth/sign-out", Json::object(), token).status, 200);
  EXPECT_EQ(service.ask("GET", "/v1/account", std::nullopt, token).status, 401);
  EXPECT_EQ(service.ask("GET", "/v1/account", std::nullopt, second).status, 200);
}

TEST_F(LocalService, RefusesBadAddressesAndEndsACodeAfterFiveWrongTries) {
  Service service(state());
  for (const char* address : {"", "nobody", "@example.org", "ada@", "ada\n@example.org"}) {
    EXPECT_EQ(service.ask("POST", "/api/auth/email-otp/send-verification-otp", Json{{"email", address}}).status, 400)
        << address;
  }
  ASSERT_EQ(service.ask("POST", "/api/auth/email-otp/send-verification-otp", Json{{"email", "bo@example.org"}}).status,
            200);
  const std::string code = service.printed_code("bo@example.org");
  for (int i = 0; i < 5; ++i)
    service.ask("POST", "/api/auth/sign-in/email-otp", Json{{"email", "bo@example.org"}, {"otp", "1"}});
  Answer tries = service.ask("POST", "/api/auth/sign-in/email-otp", Json{{"email", "bo@example.org"}, {"otp", code}});
  EXPECT_EQ(tries.status, 403);
  EXPECT_NE(tries.text.find("TOO_MANY"), std::string::npos) << tries.text;
}

TEST_F(LocalService, AnswersWhatItCantDoWithItsOwnErrorAndTheRestMinimally) {
  Service service(state());
  const std::string token = service.sign_in("cy@example.org");
  struct Case {
    const char* method;
    const char* path;
    long status;
  };
  const Case cases[] = {
      {"POST", "/v1/looks", 503},          {"POST", "/v1/onboard", 503},         {"POST", "/v1/ai/look", 503},
      {"POST", "/v1/ai/picture", 503},     {"GET", "/v1/voices/v-1", 503},       {"POST", "/v1/voices", 503},
      {"GET", "/v1/voices/list", 200},     {"GET", "/v1/coverage", 200},         {"GET", "/v1/needs", 200},
      {"GET", "/v1/moments", 200},         {"POST", "/v1/calls", 200},           {"DELETE", "/v1/me/places/p-1", 200},
      {"DELETE", "/v1/me/looks/l-1", 200}, {"DELETE", "/v1/me/recordings", 200}, {"GET", "/v1/jobs/current", 404},
      {"GET", "/v1/jobs/j-1", 404},        {"GET", "/v1/models/latest", 404},    {"GET", "/app/latest.json", 404},
  };
  for (const Case& c : cases) {
    const bool posts = std::string(c.method) == "POST";
    Answer answer = service.ask(c.method, c.path, posts ? std::optional<Json>(Json::object()) : std::nullopt, token);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << ": " << answer.text;
    EXPECT_TRUE(answer.body.is_object()) << c.path << ": " << answer.text;
    if (c.status == 503) EXPECT_EQ(answer.body.value("detail", ""), "not available on the local service");
    // The coach and the pictures are off for good, in the service's word for it.
    const bool ai = std::string(c.path).starts_with("/v1/ai/");
    EXPECT_EQ(answer.body.value("error", ""), ai ? "off" : "") << c.path;
    if (std::string(c.path) != "/app/latest.json") {
      EXPECT_EQ(service.ask(c.method, c.path, posts ? std::optional<Json>(Json::object()) : std::nullopt).status, 401)
          << c.path << " without a sign-in";
    }
  }
  EXPECT_EQ(service.ask("GET", "/v1/moments", std::nullopt, token).text, R"({"moments":[]})");
  // A JSON body too large to be a request is refused before it is read.
  EXPECT_EQ(service.ask("POST", "/v1/calls", Json{{"calls", std::string(2 << 20, 'x')}}, token).status, 413);
}

TEST_F(LocalService, TakesUploadsOnItsSignedLinksOnlyAndLogsNoSecret) {
  Service service(state());
  const std::string token = service.sign_in("di@example.org");
  const Json request = {
      {"kind", "collect"}, {"bytes", 20'000'000}, {"files", {{{"path", "track.json"}, {"bytes", 4}}}}};
  Answer slot = service.ask("POST", "/v1/uploads", request, token);
  ASSERT_EQ(slot.status, 200) << slot.text;
  const std::string id = slot.body["upload_id"];
  const std::string track = slot.body["put_urls"]["track.json"];
  const Json pieces = slot.body["put_parts"]["raw.mp4"];
  EXPECT_EQ(slot.body["part_bytes"], 8u << 20);
  ASSERT_EQ(pieces.size(), 3u) << slot.text;  // 8 + 8 + 3.07 MB

  EXPECT_EQ(service.put(track, "{}\n\n").status, 200);
  EXPECT_EQ(service.put(track, "{ }\n\n").status, 413) << "over the declared size";
  const std::string piece = pieces[2];
  EXPECT_EQ(service.put(piece, std::string(20'000'000 - (16 << 20), 'v')).status, 200);
  EXPECT_EQ(service.put(piece, std::string(20'000'000 - (16 << 20) + 1, 'v')).status, 413);
  std::string forged = track;
  forged.back() = forged.back() == '0' ? '1' : '0';
  EXPECT_EQ(service.put(forged, "{}").status, 403);
  std::string other = track;
  other.replace(other.find("/put/") + 5, id.size(), "up-0000000000000000");
  EXPECT_EQ(service.put(other, "{}").status, 403) << "a link signs its own path";
  EXPECT_EQ(service.put(service.origin + "/put/" + id + "/1", "{}").status, 404) << "not the storage host";

  const fs::path stored = state() / "uploads" / id;
  EXPECT_EQ(vz::test::read_text(stored / "1"), "{}\n\n");
  EXPECT_EQ(service.ask("POST", "/v1/uploads/" + id + "/done", Json::object(), token).status, 200);
  EXPECT_EQ(service.ask("POST", "/v1/uploads/up-0000000000000000/done", Json::object(), token).status, 404);
  const std::string someone_else = service.sign_in("ed@example.org");
  EXPECT_EQ(service.ask("POST", "/v1/uploads/" + id + "/done", Json::object(), someone_else).status, 404);
  EXPECT_EQ(service.ask("DELETE", "/v1/me/recordings", std::nullopt, someone_else).status, 200);
  EXPECT_TRUE(fs::exists(stored));
  EXPECT_EQ(service.ask("DELETE", "/v1/me/recordings", std::nullopt, token).status, 200);
  EXPECT_FALSE(fs::exists(stored));

  const std::string text = log();
  EXPECT_NE(text.find("POST /v1/uploads 200\n"), std::string::npos) << text;
  EXPECT_NE(text.find("PUT /put/" + id + "/1 413\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(token), std::string::npos);
  EXPECT_EQ(text.find("X-Amz"), std::string::npos);
  EXPECT_EQ(text.find('?'), std::string::npos);
}

TEST_F(LocalService, SurvivesAKillAndARestartWithItsAccountsAndUploads) {
  std::string token, id, piece, origin;
  int port = 0, storage_port = 0;
  {
    Service service(state());
    token = service.sign_in("fa@example.org");
    ASSERT_EQ(service.ask("POST", "/v1/account/born", Json{{"born", "1980-01-02"}}, token).status, 200);
    Answer slot = service.ask("POST", "/v1/uploads", Json{{"kind", "target"}, {"bytes", 3}}, token);
    id = slot.body["upload_id"];
    piece = slot.body["put_url"];
    ASSERT_EQ(service.put(piece, "png").status, 200);
    // A code asked for but not used yet is the one thing a kill loses.
    ASSERT_EQ(
        service.ask("POST", "/api/auth/email-otp/send-verification-otp", Json{{"email", "fa@example.org"}}).status,
        200);
    (void)service.printed_code("fa@example.org");
    port = service.port;
    storage_port = std::stoi(piece.substr(piece.find(":", 6) + 1));
    ASSERT_EQ(kill(service.child().pid(), SIGKILL), 0);
    ASSERT_TRUE(service.child().wait());
  }
  Service again(state(), port, storage_port);
  EXPECT_EQ(again.ask("GET", "/v1/account", std::nullopt, token).text,
            R"({"email":"fa@example.org","born":"1980-01-02","required":false})");
  EXPECT_EQ(vz::test::read_text(state() / "uploads" / id / "0"), "png");
  // The links handed out before still hold, and the upload can be closed.
  EXPECT_EQ(again.put(piece, "PNG").status, 200);
  EXPECT_EQ(again.ask("POST", "/v1/uploads/" + id + "/done", Json::object(), token).status, 200);
  // The same address signs in to the same account.
  const std::string next = again.sign_in("fa@example.org");
  EXPECT_EQ(again.ask("GET", "/v1/account", std::nullopt, next).body["born"], "1980-01-02");
  // An orderly end, too.
  auto ended = again.child().kill_and_wait(SIGTERM);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 0);
}

TEST_F(LocalService, KeepsAsideAnAccountsFileItCantRead) {
  vz::test::write_text(state() / "accounts.json", "{\"accounts\": [");
  Service service(state());
  EXPECT_EQ(vz::test::read_text(state() / "accounts.json.rejected"), "{\"accounts\": [");
  EXPECT_FALSE(service.sign_in("gu@example.org").empty());
}

TEST(LocalServiceCommandLine, HelpNamesTheOptionsAndTheCodeLineAndBadOptionsEndWithStatusTwo) {
  auto help = vz::core::run_capture({VZ_LOCAL_SERVICE, "--help"});
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->status.success());
  for (const char* part : {"--port N", "--storage-port N", "--state DIR", "code for <e-mail>: <6 digits>",
                           "listening on http://127.0.0.1:N"}) {
    EXPECT_NE(help->out.find(part), std::string::npos) << part;
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--port", "70000"}, {"--port"}, {"--port", "12x"}, {"--what"}, {"--state", ""}}) {
    std::vector<std::string> argv{VZ_LOCAL_SERVICE};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = vz::core::run_capture(argv);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status.code, 2) << args[0];
    EXPECT_NE(run->err.find("vesmor-local-service: "), std::string::npos);
  }
}

}  // namespace
