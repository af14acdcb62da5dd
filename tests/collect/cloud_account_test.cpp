// Sign-in, the account, the birth date, the call report and sign-out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <latch>
#include <thread>

#include "cloud_fixture.h"
#include "vz/core/json.h"

using namespace vz::collect;
using namespace vz::collect::testing_support;
using namespace std::chrono_literals;
using vz::test::Canned;
using vz::test::read_text;
using vz::test::write_text;

namespace {

const std::string kEmailWrong = "That email doesn't look right.";
const std::string kCodeWrong = "That code isn't right.";
const std::string kCodeTries = "Too many tries with that code. Ask for a new one.";
const std::string kCodeExpired = "That code has run out. Ask for a new one.";
const std::string kTooMany = "Too many tries. Wait a minute and try again.";
const std::string kSignInFailed = "Vesmor couldn't sign you in just now. Try again in a minute.";
// The service of these tests is on this computer: out of reach, it isn't running.
const std::string kServiceDown =
    "Vesmor's local service isn't running. Start it again with scripts/run, then try again.";

constexpr const char* kSendCode = "/api/auth/email-otp/send-verification-otp";
constexpr const char* kSignIn = "/api/auth/sign-in/email-otp";

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

class CloudAccountTest : public CloudTest {
 protected:
  // A client whose service can't be reached: a closed port on this machine.
  CloudSide offline_side() {
    CloudSide offline = side();
    offline.cloud = Cloud::open_for_tests("http://127.0.0.1:1", dir_.path() / "offline", short_limits());
    return offline;
  }
};

TEST_F(CloudAccountTest, SendCodeChecksTheAddressBeforeSending) {
  struct Row {
    std::string email;
    bool sent;
  };
  const Row rows[] = {
      {"no-at-sign.example", false}, {" a@b ", false}, {"  a@bc\n", false}, {"", false}, {"a@b.c", true},
      {"  me@example.com ", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.email);
    const std::size_t before = stub_.api.requests().size();
    auto result = send_code(side(), row.email);
    EXPECT_EQ(result.has_value(), row.sent);
    if (!row.sent) {
      EXPECT_EQ(result.error(), "collect-email-wrong");  // through t, whose catalogue has none here
    }
    EXPECT_EQ(stub_.api.requests().size(), before + (row.sent ? 1 : 0));
  }
  const auto sent = stub_.api_requests("POST", kSendCode).back();
  EXPECT_EQ(sent.body, R"({"email":"me@example.com","type":"sign-in"})");
  EXPECT_FALSE(sent.header("Authorization"));
}

TEST_F(CloudAccountTest, SendCodeFailuresBecomeMessages) {
  struct Row {
    int status;
    std::string body;
    std::string message;
  };
  const Row rows[] = {
      {400, "{}", kEmailWrong},   {422, "{}", kEmailWrong},      {429, "{}", kTooMany},
      {500, "{}", kSignInFailed}, {403, "TOO_MANY", kCodeTries},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    stub_.queue_api("POST", kSendCode, Canned{.status = row.status, .body = row.body});
    auto result = send_code(side(), "me@example.com");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), row.message);
  }
  auto offline = send_code(offline_side(), "me@example.com");
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), kServiceDown);
}

TEST_F(CloudAccountTest, SignInFailuresBecomeMessagesAndLeaveTheClientSignedOut) {
  struct Row {
    int status;
    std::string body;
    std::string message;
  };
  const Row rows[] = {
      {400, R"({"code":"TOO_MANY_ATTEMPTS"})", kCodeTries},
      {400, "Too Many attempts", kCodeTries},
      {400, R"({"message":"OTP EXPIRED"})", kCodeExpired},
      {400, R"({"code":"INVALID_OTP"})", kCodeWrong},
      {403, R"({"code":"INVALID_OTP"})", kCodeWrong},
      {401, "expired", kCodeExpired},
      {422, "{}", kCodeWrong},
      {429, "{}", kTooMany},
      {500, "too many", kSignInFailed},
      {200, R"({"ok":true,"data":{}})", kSignInFailed},
      {200, R"([1,2])", kSignInFailed},
      {200, R"({"token":"t","user":{"id":5}})", kSignInFailed},
      {200, "not json", kSignInFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.status) + " " + row.body);
    stub_.queue_api("POST", kSignIn, Canned{.status = row.status, .body = row.body});
    auto result = sign_in(side(), "me@example.com", "000000");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), row.message);
    EXPECT_FALSE(cloud_->token());
    EXPECT_FALSE(std::filesystem::exists(cloud_->account_file));
  }
  auto offline = sign_in(offline_side(), "me@example.com", "000000");
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), kServiceDown);
}

TEST_F(CloudAccountTest, AnAnswerWithoutTokenNamesItsFields) {
  const std::pair<std::string, std::string> rows[] = {
      {R"({"ok":true,"data":{}})", "(fields: ok, data)"},
      {R"([{"token":"t"}])", "(fields: none)"},
  };
  for (const auto& [body, fields] : rows) {
    SCOPED_TRACE(body);
    stub_.queue_api("POST", kSignIn, Canned{.body = body});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sign_in(side(), "me@example.com", "000000"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "Vesmor: sign-in: unexpected answer from the server: sign-in answer without token/user " +
                                  fields))
        << log;
  }
}

// The answer's text goes into the log line, but never the token it carries, parsed or not.
TEST_F(CloudAccountTest, AnAnswerThatDoesNotParseIsLoggedWithoutItsToken) {
  const std::string secret = "s3cr3t-T0KEN-value";
  const std::string rows[] = {
      R"({"token": ")" + secret + R"(", "user": {"id": "u1")",         // cut short
      R"({"token":")" + secret + R"(","user":{"id":"u1"}} trailing)",  // text after the object
      R"({"token":")" + secret + R"(","token":")" + secret + R"("})",  // a key given twice
      R"({"sessionToken": ")" + secret,                                // unterminated string
  };
  for (const std::string& body : rows) {
    SCOPED_TRACE(body);
    stub_.queue_api("POST", kSignIn, Canned{.body = body});
    testing::internal::CaptureStderr();
    auto result = sign_in(side(), "me@example.com", "000000");
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kSignInFailed);
    EXPECT_TRUE(contains(log, "Vesmor: sign-in: unexpected answer from the server: POST " + std::string(kSignIn)))
        << log;
    EXPECT_FALSE(contains(log, secret)) << log;
    EXPECT_FALSE(contains(result.error(), secret));
  }
  // A refusal's body is shown and logged the same way.
  stub_.queue_api("POST", kSignIn, Canned{.status = 500, .body = R"({"error":"x","token":")" + secret + R"("})"});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(sign_in(side(), "me@example.com", "000000"));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(log, R"(server said 500: {"error":"x","token":"…"})")) << log;
}

TEST_F(CloudAccountTest, SignInWritesTheRecordAndTheFile) {
  auto result = sign_in(side(), "  Me@Example.com\t", " 000000 ");
  ASSERT_TRUE(result) << result.error();
  const auto sent = stub_.api_requests("POST", kSignIn).back();
  EXPECT_EQ(sent.body, R"({"email":"Me@Example.com","otp":"000000"})");
  EXPECT_EQ(cloud_->token(), stub_.token);
  EXPECT_TRUE(cloud_->signed_in());
  EXPECT_EQ(signed_in(side()), stub_.user_id);

  const std::string golden =
      "{\n  \"base_url\": \"" + stub_.base_url() +
      "\",\n  \"user_id\": \"user-1\",\n  \"token\": \"token-1\",\n  \"email\": \"Me@Example.com\"\n}";
  EXPECT_EQ(read_text(cloud_->account_file), golden);
  struct stat info {};
  ASSERT_EQ(::stat(cloud_->account_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{"cloud.json"});

  // The next start comes up signed in with the same record.
  auto restarted = make_cloud();
  EXPECT_EQ(restarted->saved_copy(), cloud_->saved_copy());

  // An answer without the e-mail inside user keeps the typed one.
  stub_.queue_api("POST", kSignIn, Canned{.body = R"({"token":"t2","user":{"id":"u2"}})"});
  ASSERT_TRUE(sign_in(side(), " typed@example.com ", "1"));
  EXPECT_EQ(cloud_->saved_copy(), (Saved{stub_.base_url(), "u2", "t2", "typed@example.com"}));
}

TEST_F(CloudAccountTest, ADamagedCloudJsonIsPutAsideBeforeASignIn) {
  write_text(cloud_->account_file, "{damaged");
  ASSERT_TRUE(sign_in(side(), "me@example.com", "000000"));
  EXPECT_EQ(read_text(dir_.path() / "cloud.json.rejected"), "{damaged");
  EXPECT_TRUE(vz::core::parse_json(read_text(cloud_->account_file)));
}

TEST_F(CloudAccountTest, AnUnwritableCloudJsonLeavesTheUserSignedInForTheRun) {
  std::filesystem::create_directories(cloud_->account_file / "inside");
  testing::internal::CaptureStderr();
  auto result = sign_in(side(), "me@example.com", "000000");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kSignInFailed);
  EXPECT_TRUE(contains(log, "Vesmor: sign-in: can't write")) << log;
  EXPECT_EQ(cloud_->token(), stub_.token);
  EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{"cloud.json"});
  EXPECT_TRUE(std::filesystem::is_directory(cloud_->account_file / "inside"));
}

TEST_F(CloudAccountTest, ConcurrentSignInsLeaveTheFileEqualToTheRecord) {
  constexpr int kThreads = 6;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      (void)sign_in(side(), "user" + std::to_string(i) + "@example.com", "000000");
    });
  }
  for (auto& thread : threads) thread.join();
  auto json = vz::core::parse_json(read_text(cloud_->account_file));
  ASSERT_TRUE(json);
  auto on_disk = read_saved(*json);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, cloud_->saved_copy());
  EXPECT_EQ(folder_names(dir_.path()), std::vector<std::string>{"cloud.json"});
}

TEST_F(CloudAccountTest, SignOutReturnsAtOnceAndTellsTheServiceWithTheOldToken) {
  ASSERT_TRUE(sign_in(side(), "me@example.com", "000000"));
  stub_.queue_api("POST", "/api/auth/sign-out", Canned{.body = "{}", .hold_headers = true});
  sign_out(side());  // would block here if it waited for the held notice
  EXPECT_FALSE(cloud_->token());
  EXPECT_FALSE(signed_in(side()));
  EXPECT_FALSE(std::filesystem::exists(cloud_->account_file));
  // The notice arrives (and waits, held) while we carry on.
  for (int i = 0; i < 500 && stub_.api_requests("POST", "/api/auth/sign-out").empty(); ++i)
    std::this_thread::sleep_for(10ms);
  stub_.api.release();
  const auto notices = stub_.api_requests("POST", "/api/auth/sign-out");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].header("Authorization"), "Bearer " + stub_.token);
  EXPECT_FALSE(notices[0].header("Accept-Language"));
  EXPECT_EQ(notices[0].body, "{}");
}

TEST_F(CloudAccountTest, SignOutWhileSignedOutRemovesALeftoverFileAndSendsNothing) {
  write_text(cloud_->account_file, "{}");
  sign_out(side());
  EXPECT_FALSE(std::filesystem::exists(cloud_->account_file));
  sign_out(offline_side());  // unreachable and signed out: still returns
  EXPECT_TRUE(stub_.api.requests().empty());
}

TEST_F(CloudAccountTest, AccountReadsAndItsFailures) {
  EXPECT_EQ(account(side(false)).error(), "The cloud is off (VZ_LOCAL=1).");
  EXPECT_EQ(account(side()).error(), "cloud-signed-out");  // not signed in: nothing sent
  EXPECT_TRUE(stub_.api.requests().empty());

  hold_token();
  stub_.queue_api("GET", "/v1/account", Canned{.body = R"({"email":"a@b.c","extra":1})"});
  EXPECT_EQ(account(side()), (Account{"a@b.c", std::nullopt, false}));
  stub_.queue_api("GET", "/v1/account", Canned{.body = R"({"email":"a@b.c","born":"2000-01-02","required":true})"});
  EXPECT_EQ(account(side()), (Account{"a@b.c", "2000-01-02", true}));
  // A null date is kept apart from a missing one.
  stub_.queue_api("GET", "/v1/account", Canned{.body = R"({"email":"a@b.c","born":null})"});
  EXPECT_EQ(account(side()), (Account{"a@b.c", std::optional<std::string>(), false}));
  stub_.queue_api("GET", "/v1/account", Canned{.body = R"({"email":"a@b.c","born":5})"});
  EXPECT_FALSE(account(side()).has_value());

  CloudSide with_hooks = side();
  with_hooks.hooks.recognise_cloud_sentence = [](std::string_view s) { return "recognised: " + std::string(s); };
  struct Row {
    int status;
    std::string body;
    std::string message;
  };
  const Row rows[] = {
      {200, R"({"born":null})", "unexpected answer from the server: GET /v1/account: "},
      {200, R"({"email":5})", "unexpected answer from the server: GET /v1/account: "},
      {401, "{}", "cloud-signed-out"},
      {422, R"({"detail":"Too young."})", "recognised: Too young."},
      {422, R"({"detail":5})", "server said 422: "},
      {500, "oops", "server said 500: oops"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    stub_.queue_api("GET", "/v1/account", Canned{.status = row.status, .body = row.body});
    auto answer = account(with_hooks);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(row.message)) << answer.error();
  }
  EXPECT_EQ(account(offline_side()).error(), "cloud-signed-out");
  CloudSide offline = offline_side();
  offline.cloud->replace_saved(Saved{offline.cloud->base_url, "u", "t", "e@x.y"});
  EXPECT_EQ(account(offline).error(), kServiceDown);
}

TEST_F(CloudAccountTest, SetBornAnswersByFailure) {
  EXPECT_EQ(set_born(side(false), "2000-01-01").error(), "cloud-signed-out");  // no switch check; no token
  hold_token();
  ASSERT_TRUE(set_born(side(false), " 2000-01-01 "));
  EXPECT_EQ(stub_.api_requests("POST", "/v1/account/born").back().body, R"({"born":"2000-01-01"})");

  CloudSide with_hooks = side();
  with_hooks.hooks.recognise_cloud_sentence = [](std::string_view s) { return "recognised: " + std::string(s); };
  struct Row {
    int status;
    std::string body;
    std::string message;
  };
  const Row rows[] = {
      {403, "{}", "cloud-signed-out"},       {422, R"({"detail":"You must be 13."})", "recognised: You must be 13."},
      {422, "not json", "cloud-not-a-date"}, {422, R"({"detail":["x"]})", "cloud-not-a-date"},
      {500, "{}", "cloud-save-failed"},      {409, "{}", "cloud-save-failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    stub_.queue_api("POST", "/v1/account/born", Canned{.status = row.status, .body = row.body});
    EXPECT_EQ(set_born(with_hooks, "2000-01-01").error(), row.message);
  }
  CloudSide offline = offline_side();
  offline.cloud->replace_saved(Saved{offline.cloud->base_url, "u", "t", "e@x.y"});
  EXPECT_EQ(set_born(offline, "2000-01-01").error(), kServiceDown);
}

TEST_F(CloudAccountTest, CallReports) {
  EXPECT_TRUE(report_calls(side(false), {Call{"c", 1, 2, 3, 4}}));  // cloud off: success, nothing sent
  EXPECT_TRUE(stub_.api.requests().empty());
  EXPECT_EQ(report_calls(side(), {}).error(), "not signed in");

  hold_token();
  ASSERT_TRUE(report_calls(side(), {}));
  EXPECT_EQ(stub_.api_requests("POST", "/v1/calls").back().body, R"({"calls":[]})");
  ASSERT_TRUE(report_calls(side(), {Call{"c1", 1700000000.5, 60, 30, std::numeric_limits<double>::infinity()}}));
  EXPECT_EQ(
      stub_.api_requests("POST", "/v1/calls").back().body,
      R"({"calls":[{"id":"c1","started_at":1700000000.5,"seconds":60.0,"look_seconds":30.0,"hair_seconds":null}]})");
  stub_.queue_api("POST", "/v1/calls", Canned{.status = 503, .body = "busy"});
  EXPECT_EQ(report_calls(side(), {}).error(), "server said 503: busy");
}

TEST(CloudMessages, TheTextHookIsInstalledOnceAndFallsBackToEnglish) {
  EXPECT_EQ(sign_in_message(CloudError::sign_in_invalid()), kCodeWrong);
  EXPECT_TRUE(install_text_hook([](std::string_view id, const TextArgs&) -> std::optional<std::string> {
    if (id == "collect-code-wrong") return "Falscher Code.";
    return std::nullopt;
  }));
  EXPECT_FALSE(install_text_hook([](std::string_view, const TextArgs&) { return std::optional<std::string>("x"); }));
  EXPECT_EQ(sign_in_message(CloudError::sign_in_invalid()), "Falscher Code.");
  EXPECT_EQ(sign_in_message(CloudError::not_signed_in()), kSignInFailed);
  EXPECT_EQ(sign_in_message(CloudError::unexpected("x")), kSignInFailed);
  EXPECT_EQ(sign_in_message(CloudError::other("x")), kSignInFailed);
  EXPECT_EQ(sign_in_message(CloudError::server_said(404, "expired")), kSignInFailed);
}
