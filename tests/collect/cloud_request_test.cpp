// The client object, the one API request and its failures, and the transport limits.
#include <gtest/gtest.h>

#include "cloud_fixture.h"
#include "vz/collect/cloud/download.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/collect/cloud/text.h"
#include "vz/core/files.h"
#include "vz/core/unicode.h"

using namespace vz::collect;
using namespace vz::collect::testing_support;
using namespace std::chrono_literals;
using vz::test::Canned;
using vz::test::RawResponder;
using Kind = CloudError::Kind;

namespace {

std::expected<Json, CloudError> get_account(const Cloud& cloud) {
  return cloud_request(cloud, "GET", "/v1/account", std::nullopt, true);
}

}  // namespace

class CloudRequestTest : public CloudTest {};

TEST_F(CloudRequestTest, AnAuthorisedCallWhileSignedOutSendsNothing) {
  auto answer = get_account(*cloud_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, Kind::kNotSignedIn);
  EXPECT_EQ(answer.error().display(), "not signed in");
  EXPECT_TRUE(stub_.api.requests().empty());
}

TEST_F(CloudRequestTest, SuccessfulAnswersReadAsJsonWithBlankMeaningEmptyObject) {
  hold_token();
  struct Row {
    std::string method;
    int status;
    std::string body;
    Json expected;
  };
  const Row rows[] = {
      {"POST", 200, "", Json::object()},    {"POST", 200, "  \n\t \r\n", Json::object()},
      {"POST", 201, "null", Json(nullptr)}, {"POST", 200, "[1, \"a\"]", Json::array({1, "a"})},
      {"DELETE", 204, "", Json::object()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method + " " + row.body);
    stub_.queue_api(row.method, "/v1/thing", Canned{.status = row.status, .body = row.body});
    auto answer = cloud_request(*cloud_, row.method, "/v1/thing", std::nullopt, true);
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(*answer, row.expected);
  }

  // "null" is a JSON value, not an account.
  stub_.queue_api("GET", "/v1/account", Canned{.body = "null"});
  auto account = cloud_request_as<Account>(*cloud_, "GET", "/v1/account", std::nullopt, true, read_account);
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().kind, Kind::kUnexpected);
  EXPECT_TRUE(account.error().text.starts_with("GET /v1/account: ")) << account.error().text;
  EXPECT_TRUE(account.error().text.ends_with(": null")) << account.error().text;

  stub_.queue_api("POST", "/v1/thing", Canned{.body = "{\"a\": 1} x"});
  auto trailing = cloud_request(*cloud_, "POST", "/v1/thing", std::nullopt, true);
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().kind, Kind::kUnexpected);
  EXPECT_TRUE(trailing.error().text.starts_with("POST /v1/thing: ")) << trailing.error().text;
}

TEST_F(CloudRequestTest, OnlyExactGetAndDeleteGoWithoutABody) {
  hold_token();
  struct Row {
    std::string method;
    std::optional<Json> body;
    std::string sent_method;
    std::string sent_body;
  };
  const Row rows[] = {
      {"GET", Json{{"dropped", true}}, "GET", ""},
      {"DELETE", std::nullopt, "DELETE", ""},
      {"get", std::nullopt, "POST", "{}"},
      {"PUT", std::nullopt, "POST", "{}"},
      {"POST", Json{{"b", 1}, {"a", "x"}}, "POST", "{\"b\":1,\"a\":\"x\"}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method);
    stub_.queue_api(row.sent_method, "/v1/m", Canned{.body = "{}"});
    ASSERT_TRUE(cloud_request(*cloud_, row.method, "/v1/m", row.body, true));
    const auto sent = stub_.api.requests().back();
    EXPECT_EQ(sent.method, row.sent_method);
    EXPECT_EQ(sent.body, row.sent_body);
    EXPECT_EQ(sent.header("Content-Type"),
              row.sent_body.empty() ? std::nullopt : std::optional<std::string>("application/json; charset=utf-8"));
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + stub_.token);
  }
}

TEST_F(CloudRequestTest, RefusalsMapByStatusAndAuthorisation) {
  // 401 to a call without authorisation is the server's word, not a lost sign-in.
  stub_.queue_api("POST", "/api/auth/sign-in/email-otp", Canned{.status = 401, .body = "{\"code\":\"X\"}"});
  auto sign_in = cloud_request(*cloud_, "POST", "/api/auth/sign-in/email-otp", Json::object(), false);
  ASSERT_FALSE(sign_in);
  EXPECT_EQ(sign_in.error(), CloudError::server_said(401, "{\"code\":\"X\"}"));
  EXPECT_FALSE(stub_.api.requests().back().header("Authorization"));

  hold_token();
  for (const int status : {401, 403}) {
    SCOPED_TRACE(status);
    stub_.queue_api("GET", "/v1/account", Canned{.status = status, .body = "{}"});
    auto answer = get_account(*cloud_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, Kind::kSignInInvalid);
    EXPECT_EQ(answer.error().display(), "the invite or sign-in is no longer valid");
    EXPECT_EQ(cloud_->token(), stub_.token);  // no answer signs anyone out
  }

  // A long multibyte body: the display shows 300 characters, the value keeps everything.
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "é";
  stub_.queue_api("GET", "/v1/account", Canned{.status = 500, .body = body, .content_type = "text/plain"});
  auto failed = get_account(*cloud_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::kServerSaid);
  EXPECT_EQ(failed.error().body, body);
  std::string first300;
  for (int i = 0; i < 300; ++i) first300 += "é";
  EXPECT_EQ(failed.error().display(), "server said 500: " + first300);
}

TEST_F(CloudRequestTest, DefaultHeadersAndTheSetOnceSlots) {
  hold_token();
  ASSERT_TRUE(get_account(*cloud_));
  auto sent = stub_.api.requests().back();
  EXPECT_EQ(sent.header("Accept-Language"), "en");
  EXPECT_EQ(sent.header("User-Agent"), "vesmor-desktop/0.1.0");

  EXPECT_TRUE(set_ui_language("de-CH"));
  EXPECT_TRUE(set_app_version("2.3.4"));
  EXPECT_FALSE(set_ui_language("fr"));  // set once for the run
  EXPECT_FALSE(set_app_version("9"));
  ASSERT_TRUE(get_account(*cloud_));
  sent = stub_.api.requests().back();
  EXPECT_EQ(sent.header("Accept-Language"), "de-CH");
  EXPECT_EQ(sent.header("User-Agent"), "vesmor-desktop/2.3.4");
}

TEST_F(CloudRequestTest, StartUpKeepsOnlyARecordOfThisBaseUrl) {
  struct Row {
    std::string name;
    std::string text;
    bool signed_in;
    bool put_aside;  // the file doesn't read: logged and moved to cloud.json.rejected
  };
  const std::string base = stub_.base_url();
  const Row rows[] = {
      {"same base", R"({"base_url":")" + base + R"(","user_id":"u","token":"t","email":"a@b.c"})", true, false},
      {"no email", R"({"base_url":")" + base + R"(","user_id":"u","token":"t","email":null})", false, false},
      {"trailing slash", R"({"base_url":")" + base + R"(/","user_id":"u","token":"t","email":"a@b.c"})", false, false},
      {"no token", R"({"base_url":")" + base + R"(","user_id":"u","email":"a@b.c"})", false, true},
      {"not json", "{base_url", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(dir_.path() / "cloud.json.rejected");
    vz::test::write_text(dir_.path() / "cloud.json", row.text);
    ::testing::internal::CaptureStderr();
    auto cloud = make_cloud();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(cloud->signed_in(), row.signed_in);
    if (row.put_aside) {
      EXPECT_TRUE(log.starts_with("Vesmor: ignoring cloud.json, ")) << log;
      EXPECT_FALSE(std::filesystem::exists(dir_.path() / "cloud.json"));
      EXPECT_EQ(vz::test::read_text(dir_.path() / "cloud.json.rejected"), row.text);
    } else {
      EXPECT_EQ(log, "");
      EXPECT_EQ(vz::test::read_text(dir_.path() / "cloud.json"), row.text);  // never touched
    }
  }
  vz::test::write_text(dir_.path() / "cloud.json", rows[1].text);
  EXPECT_EQ(make_cloud()->token(), "t");  // a record without e-mail still carries its token
}

// An answer that came but can't be taken is the service's fault, not the connection's.
TEST_F(CloudRequestTest, OverCapAndNonUtf8AnswersAreUnexpected) {
  hold_token();
  stub_.queue_api("GET", "/v1/account", Canned{.body = std::string(11 * 1024 * 1024, ' ')});
  auto big = get_account(*cloud_);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, Kind::kUnexpected);

  // Exactly at the cap is fine (and blank, so it reads as {}).
  stub_.queue_api("GET", "/v1/account", Canned{.body = std::string(10 * 1024 * 1024, ' ')});
  EXPECT_TRUE(get_account(*cloud_));

  stub_.queue_api("GET", "/v1/account",
                  Canned{.status = 500, .body = "bad \xff\xfe byte", .content_type = "text/plain"});
  auto bad = get_account(*cloud_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Kind::kUnexpected);
}

TEST_F(CloudRequestTest, LimitsEndStalledExchangesWithTimeoutTexts) {
  CloudLimits limits = short_limits();
  limits.headers = 400ms;
  limits.idle = 400ms;
  limits.api = 1500ms;
  cloud_ = make_cloud(limits);
  hold_token();

  // Headers that never come.
  RawResponder silent("", true);
  auto no_head = download(*cloud_, silent.url("/x"));
  ASSERT_FALSE(no_head);
  EXPECT_EQ(no_head.error().kind, Kind::kUnreachable);
  EXPECT_TRUE(contains(no_head.error().display(), "timeout")) << no_head.error().display();

  // An API answer that stops halfway ends at the overall limit.
  stub_.queue_api("GET", "/v1/account", Canned{.body = "{\"email\":", .stall_after = true});
  auto stalled = get_account(*cloud_);
  stub_.api.release();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, Kind::kUnreachable);
  EXPECT_TRUE(contains(stalled.error().text, "timeout")) << stalled.error().text;

  // A transfer that stops moving ends at the idle cap; one that moves slowly goes on.
  stub_.files["slow"] = "0123456789";
  stub_.queue(stub_.storage, "GET", "/files/stalls", Canned{.body = "abc", .stall_after = true});
  auto transfer = download(*cloud_, stub_.storage.url("/files/stalls"));
  ASSERT_TRUE(transfer) << transfer.error().display();
  char buffer[64];
  auto first = transfer->read(buffer, sizeof buffer);
  ASSERT_TRUE(first);
  auto next = transfer->read(buffer, sizeof buffer);
  stub_.storage.release();
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().starts_with("timeout: no data for")) << next.error();

  // A PUT whose answer never comes is a transfer that stalled too.
  RawResponder storage_that_never_answers("", true);
  MemoryBody picture("png");
  auto put = put_file_part(*cloud_, storage_that_never_answers.url("/put"), picture, 3, std::nullopt);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().kind, Kind::kUnreachable);
  EXPECT_TRUE(contains(put.error().text, "timeout")) << put.error().text;

  stub_.queue(stub_.storage, "GET", "/files/trickle", Canned{.body = "0123456789", .trickle = 100ms});
  auto slow = download(*cloud_, stub_.storage.url("/files/trickle"));  // 1 s in all, never 0.4 s idle
  ASSERT_TRUE(slow);
  auto whole = slow->body->read_all(100);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(*whole, "0123456789");
}

TEST_F(CloudRequestTest, BrokenAnswersAreUnreachable) {
  hold_token();
  const std::string replies[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\"",  // closed early
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
      "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n{}",
      "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n\"\xc3\x28\"",  // invalid UTF-8
      "garbage\r\n\r\n",
  };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    RawResponder raw(reply);
    auto cloud = Cloud::open_for_tests(raw.url(""), dir_.path(), short_limits());
    cloud->replace_saved(Saved{cloud->base_url, "u", "t", "e@x.y"});
    auto answer = get_account(*cloud);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, Kind::kUnreachable) << answer.error().display();
  }
}

TEST(CloudText, ErrorsShowTheirAnswersWithoutSecrets) {
  const CloudError said = CloudError::server_said(500, R"({"token":"abc"})");
  EXPECT_EQ(said.display(), R"(server said 500: {"token":"…"})");
  EXPECT_EQ(said.body, R"({"token":"abc"})");  // the value keeps the answer as it came
  EXPECT_EQ(unreadable_answer("POST", "/p", "bad", R"({"token":"abc")").display(),
            R"(unexpected answer from the server: POST /p: bad: {"token":"…")");
  // Every text of the service or the transport shows as one short line without link queries.
  const std::string huge = R"({"put_url":"https://s3.example/b/k?X-Amz-Signature=sig&X-Amz-Date=1","x":")" +
                           std::string(9u << 20, 'x') + "\"}";
  const CloudError errors[] = {
      CloudError::server_said(500, "oops\nVesmor: a forged second line " + huge),
      unreadable_answer("GET", "/v1/jobs/j", "invalid type", huge),
      CloudError::unreachable("couldn't send to https://s3.example/b/k?X-Amz-Credential=c\r\n" + huge),
  };
  for (const CloudError& error : errors) {
    const std::string shown = error.display();
    EXPECT_LT(vz::core::code_points(shown).size(), 400u);
    EXPECT_EQ(shown.find('\n'), std::string::npos);
    EXPECT_EQ(shown.find('\r'), std::string::npos);
    EXPECT_EQ(shown.find("sig"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("X-Amz-Credential=c"), std::string::npos) << shown;
  }
  EXPECT_NE(errors[0].display().find(R"(oops\nVesmor: a forged)"), std::string::npos) << errors[0].display();
}

TEST(CloudLog, FailuresAreLoggedWithTheirDisplayTextClipped) {
  testing::internal::CaptureStderr();
  log_cloud_failure("born", CloudError::server_said(500, std::string(1000, 'b') + "\nsecond line"));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("Vesmor: born: server said 500: bbb")) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_LT(log.size(), 400u);
}
