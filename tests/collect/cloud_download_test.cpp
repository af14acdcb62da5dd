// Model descriptions, streamed downloads, range reads, slow JSON posts, verified downloads, and the
// URL rules every service-supplied URL goes through.
#include <gtest/gtest.h>

#include "cloud_fixture.h"
#include "vz/collect/cloud/download.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/core/hash.h"

using namespace vz::collect;
using namespace vz::collect::testing_support;
using vz::test::Canned;
using Kind = CloudError::Kind;

namespace {

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TEST(CloudModelInfo, ReaderTable) {
  struct Row {
    std::string text;
    std::optional<ModelInfo> info;
    std::string error_part;
  };
  const Row rows[] = {
      {R"({"version":3,"url":"u","sha256":"s","bytes":7})", ModelInfo{"3", "u", "s", 7, std::nullopt, std::nullopt},
       ""},
      {R"({"version":1.5,"url":"u","sha256":"s","bytes":0,"created_at":null,"x":1})",
       ModelInfo{"1.5", "u", "s", 0, std::nullopt, std::nullopt}, ""},
      {R"({"version":"v2","url":"u","sha256":"s","bytes":18446744073709551615,"created_at":"c","look":{"a":[1]}})",
       ModelInfo{"v2", "u", "s", 18446744073709551615ull, "c", Json{{"a", {1}}}}, ""},
      {R"(["v","u","s",1])", ModelInfo{"v", "u", "s", 1, std::nullopt, std::nullopt}, ""},
      {R"({"version":true,"url":"u","sha256":"s","bytes":7})", std::nullopt, "model version: true"},
      {R"({"version":null,"url":"u","sha256":"s","bytes":7})", std::nullopt, "model version: null"},
      {R"({"version":"v","url":"u","sha256":"s","bytes":-1})", std::nullopt, "bytes"},
      {R"({"version":"v","url":"u","sha256":"s","bytes":1.5})", std::nullopt, "bytes"},
      {R"({"version":"v","url":"u","bytes":1})", std::nullopt, "sha256"},
      {R"(["v","u","s",1,null,null,7])", std::nullopt, "invalid length"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto info = read_model_info(*vz::core::parse_json(row.text));
    if (row.info) {
      ASSERT_TRUE(info) << info.error();
      EXPECT_EQ(*info, *row.info);
    } else {
      ASSERT_FALSE(info);
      EXPECT_TRUE(contains(info.error(), row.error_part)) << info.error();
    }
  }
}

TEST(CloudContentLength, ParserTable) {
  const std::pair<std::string, std::optional<std::uint64_t>> rows[] = {
      {"42", 42},
      {"+42", 42},
      {"0", 0},
      {"-42", std::nullopt},
      {"4 2", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"4a", std::nullopt},
      {"++1", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"4\x7f", std::nullopt},
  };
  for (const auto& [text, value] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_content_length(text), value);
  }
}

class CloudDownloadTest : public CloudTest {
 protected:
  CloudDownloadTest() {
    model_ = std::string(3 * 1024 * 1024 + 5, 'm');
    for (std::size_t i = 0; i < model_.size(); i += 97) model_[i] = static_cast<char>(i);
    stub_.files["model.onnx"] = model_;
    stub_.files["ten"] = "0123456789";
  }
  std::string model_;
};

TEST_F(CloudDownloadTest, ModelInfoFromTheService) {
  EXPECT_EQ(model_info(*cloud_, "/v1/models/latest").error().kind, Kind::kNotSignedIn);
  EXPECT_TRUE(stub_.api.requests().empty());
  hold_token();
  auto info = model_info(*cloud_, "/v1/models/latest");
  ASSERT_TRUE(info && *info) << (info ? "none" : info.error().display());
  EXPECT_EQ((*info)->sha256, vz::core::sha256_hex(model_));
  EXPECT_EQ((*info)->bytes, model_.size());
  EXPECT_EQ(stub_.api.requests().back().header("Accept-Language"), "en");

  stub_.queue_api("GET", "/v1/models/latest", Canned{.status = 404, .body = "{}"});
  EXPECT_EQ(model_info(*cloud_, "/v1/models/latest?kind=look"), std::nullopt);
  stub_.queue_api("GET", "/v1/models/latest", Canned{.status = 403, .body = "{}"});
  EXPECT_EQ(model_info(*cloud_, "/v1/models/latest").error().kind, Kind::kSignInInvalid);
  stub_.queue_api("GET", "/v1/models/latest", Canned{.body = " \n"});
  auto blank = model_info(*cloud_, "/v1/models/latest");
  ASSERT_FALSE(blank);
  EXPECT_TRUE(blank.error().text.starts_with("GET /v1/models/latest: ")) << blank.error().text;
  EXPECT_TRUE(blank.error().text.ends_with(": {}")) << blank.error().text;
}

TEST_F(CloudDownloadTest, TheTokenGoesOnlyToTheApiHost) {
  hold_token();
  const std::string base = stub_.base_url();
  const std::string local = "http://localhost:" + std::to_string(stub_.api.port());  // same server, another host
  struct Row {
    std::string target;
    bool token;
  };
  const Row rows[] = {
      {"/v1/x", true},
      {base + "/v1/x", true},
      {base + "?v1/x", false},
      {local + "/v1/x", false},
      {stub_.storage.url("/files/ten"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    (void)download(*cloud_, row.target);
    const bool storage = row.target.starts_with(stub_.storage.url(""));
    const auto sent = storage ? stub_.storage.requests().back() : stub_.api.requests().back();
    EXPECT_EQ(sent.header("Authorization").has_value(), row.token);
    EXPECT_FALSE(sent.header("Accept-Language"));
  }

  // Signed out, the request still goes, without the header.
  (void)cloud_->take_saved();
  ASSERT_TRUE(download(*cloud_, stub_.storage.url("/files/ten")));
  auto unsigned_ = download(*cloud_, "/v1/x");
  ASSERT_FALSE(unsigned_);
  EXPECT_EQ(unsigned_.error(), CloudError::server_said(404, "no route"));
  EXPECT_FALSE(stub_.api.requests().back().header("Authorization"));
}

TEST_F(CloudDownloadTest, ARedirectToAnotherHostGoesWithoutTheToken) {
  hold_token();
  httplib::Headers moved{{"Location", stub_.storage.url("/files/ten")}};
  stub_.queue_api("GET", "/v1/moved", Canned{.status = 302, .body = "", .headers = moved});
  auto answer = download(*cloud_, "/v1/moved");
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->body->read_all(100), "0123456789");
  EXPECT_EQ(stub_.api.requests().back().header("Authorization"), "Bearer " + stub_.token);
  EXPECT_FALSE(stub_.storage.requests().back().header("Authorization"));
}

TEST_F(CloudDownloadTest, RefusedUrlsSendNothing) {
  hold_token();
  const std::string urls[] = {"file:///etc/hostname", "ftp://127.0.0.1/x", "http://example.invalid/x",
                              "gopher://127.0.0.1/", ""};
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    auto got = download(*cloud_, url);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Kind::kUnreachable);
    auto range = get_range(*cloud_, url, "bytes=0-1");
    ASSERT_FALSE(range);
    EXPECT_EQ(range.error().kind, Kind::kUnreachable);
    MemoryBody body("x");
    auto put = put_file_part(*cloud_, url, body, 1, std::nullopt);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().kind, Kind::kUnreachable);
  }
  // A redirect may not lead there either.
  httplib::Headers to_file{{"Location", "file:///etc/hostname"}};
  stub_.queue(stub_.storage, "GET", "/files/away", Canned{.status = 302, .body = "", .headers = to_file});
  EXPECT_EQ(download(*cloud_, stub_.storage.url("/files/away")).error().kind, Kind::kUnreachable);
  EXPECT_TRUE(stub_.api.requests().empty());
  EXPECT_EQ(stub_.storage.requests().size(), 1u);
}

TEST_F(CloudDownloadTest, DeclaredLengths) {
  struct Row {
    std::optional<std::string> header;
    std::optional<std::uint64_t> length;
  };
  const Row rows[] = {{"+10", 10}, {"10", 10}, {std::nullopt, std::nullopt}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.header.value_or("none"));
    Canned canned{.body = "0123456789", .content_type = "text/plain"};
    if (row.header) {
      canned.headers.emplace("Content-Length", *row.header);
    } else {
      canned.chunked = true;  // no length at all
    }
    stub_.queue(stub_.storage, "GET", "/files/ten", canned);
    auto answer = download(*cloud_, stub_.storage.url("/files/ten"));
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(answer->length, row.length);
    EXPECT_EQ(answer->body->read_all(100), "0123456789");
  }
  stub_.queue(stub_.storage, "GET", "/files/ten", Canned{.status = 410, .body = "gone", .content_type = "text/plain"});
  EXPECT_EQ(download(*cloud_, stub_.storage.url("/files/ten")).error(), CloudError::server_said(410, "gone"));
}

TEST_F(CloudDownloadTest, RangeReads) {
  hold_token();
  auto tail = get_range(*cloud_, stub_.storage.url("/files/ten"), "bytes=-4");
  ASSERT_TRUE(tail) << tail.error().display();
  EXPECT_EQ(tail->data, "6789");
  EXPECT_EQ(tail->total, 10u);
  const auto sent = stub_.storage.requests().back();
  EXPECT_EQ(sent.header("Range"), "bytes=-4");
  EXPECT_FALSE(sent.header("Authorization"));
  EXPECT_FALSE(sent.header("Accept-Language"));

  struct Row {
    std::optional<std::string> content_range;
    std::optional<std::uint64_t> total;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt}, {"bytes 0-9/1234", 1234},       {"*/1234", 1234},
      {"bytes */*", std::nullopt},  {"bytes 0-9/-1", std::nullopt}, {"1234", 1234},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content_range.value_or("none"));
    // A server that ignores Range.
    Canned whole{.body = "0123456789", .content_type = "application/octet-stream", .chunked = true};
    if (row.content_range) whole.headers.emplace("Content-Range", *row.content_range);
    stub_.queue(stub_.storage, "GET", "/files/ten", whole);
    auto answer = get_range(*cloud_, stub_.storage.url("/files/ten"), "bytes=-262144");
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(answer->data, "0123456789");
    EXPECT_EQ(answer->total, row.total);
  }

  stub_.files["big"] = std::string(kRangeCap + 1, 'b');
  auto big = get_range(*cloud_, stub_.storage.url("/files/big"), "bytes=0-6291455");
  EXPECT_TRUE(big);  // 6 MiB honoured
  auto ignored = get_range(*cloud_, stub_.storage.url("/files/big"), "bytes=0-");
  ASSERT_FALSE(ignored);
  EXPECT_EQ(ignored.error().kind, Kind::kUnexpected);
  EXPECT_TRUE(ignored.error().text.starts_with("range: ")) << ignored.error().text;

  stub_.queue(stub_.storage, "GET", "/files/ten", Canned{.status = 416, .body = "", .content_type = "text/plain"});
  EXPECT_EQ(get_range(*cloud_, stub_.storage.url("/files/ten"), "bytes=99-").error(), CloudError::server_said(416, ""));
}

TEST_F(CloudDownloadTest, SlowJsonPosts) {
  const Json value{{"b", 1}, {"a", {true, nullptr}}};
  EXPECT_EQ(post_json_url(*cloud_, "/v1/echo", value).error().kind, Kind::kNotSignedIn);
  hold_token();
  auto echoed = post_json_url(*cloud_, "/v1/echo", value);
  ASSERT_TRUE(echoed) << echoed.error().display();
  EXPECT_EQ(*echoed, value);
  const auto sent = stub_.api.requests().back();
  EXPECT_EQ(sent.body, vz::core::to_pretty_json(value));
  EXPECT_EQ(sent.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_FALSE(sent.header("Accept-Language"));

  struct Row {
    int status;
    std::string body;
    CloudError error;
  };
  const std::string error_object = R"({"error":{"code":"quota"}})";
  const Row rows[] = {
      {401, error_object, CloudError::server_said(401, error_object)},
      {403, error_object, CloudError::server_said(403, error_object)},
      {401, R"({"error":"expired"})", CloudError::sign_in_invalid()},
      {401, "not json", CloudError::sign_in_invalid()},
      {500, "oops", CloudError::server_said(500, "oops")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    stub_.queue_api("POST", "/v1/echo", Canned{.status = row.status, .body = row.body});
    EXPECT_EQ(post_json_url(*cloud_, "/v1/echo", value).error(), row.error);
  }
  stub_.queue_api("POST", "/v1/echo", Canned{.body = ""});
  auto empty = post_json_url(*cloud_, "/v1/echo", value);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, Kind::kUnexpected);
  EXPECT_TRUE(empty.error().text.starts_with("POST /v1/echo: ")) << empty.error().text;
}

TEST_F(CloudDownloadTest, VerifiedDownloadsLandOnlyWhenWhole) {
  const auto folder = dir_.path() / "models";
  std::filesystem::create_directories(folder);
  const auto target = folder / "student.onnx";
  const std::string url = stub_.storage.url("/files/model.onnx");
  const std::string digest = vz::core::sha256_hex(model_);

  struct Row {
    std::string name;
    std::uint64_t bytes;
    std::string sha256;
    std::string error;
  };
  const std::string wrong(63, '0');
  const Row rows[] = {
      {"wrong digest", model_.size(), upper(wrong + "a"),
       "model download: sha256 " + digest + ", expected " + wrong + "a"},
      {"file shorter than said", model_.size() + 1, digest,
       "model download: " + std::to_string(model_.size()) + " bytes, expected " + std::to_string(model_.size() + 1)},
      {"file longer than said", model_.size() - 1, digest,
       "model download longer than " + std::to_string(model_.size() - 1) + " bytes"},
  };
  vz::test::write_text(target, "old model");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = download_verified(*cloud_, url, row.bytes, row.sha256, target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CloudError::unexpected(row.error));
    EXPECT_EQ(vz::test::read_text(target), "old model");
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"student.onnx"});
  }

  auto missing = download_verified(*cloud_, stub_.storage.url("/files/none"), 1, digest, target);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CloudError::server_said(404, "no such file"));

  ASSERT_TRUE(download_verified(*cloud_, url, model_.size(), upper(digest), target));
  EXPECT_TRUE(vz::test::read_text(target) == model_);
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"student.onnx"});
}
