// Moments: the request path, the answer's records, the failures, and the backend's request that
// only goes out with the cloud on and someone signed in.
#include <gtest/gtest.h>

#include "cloud_fixture.h"
#include "vz/collect/cloud/moments.h"

using namespace vz::collect;
using namespace vz::collect::testing_support;
using vz::test::Canned;

namespace {

using Names = std::vector<std::string>;

TEST(MomentsPath, EncodesEachNameAndKeepsTheSeparators) {
  struct Row {
    std::uint32_t n;
    Names have, names;
    std::string path;
  };
  const Row rows[] = {
      {8, {}, {}, "/v1/moments?n=8&have="},
      {8, {"a b", "c"}, {}, "/v1/moments?n=8&have=a%20b,c"},
      {2, {}, {"x,y", "z"}, "/v1/moments?n=2&have=&names=x%2Cy,z"},
      {0, {"", "é"}, {""}, "/v1/moments?n=0&have=,%C3%A9&names="},
  };
  for (const Row& row : rows) EXPECT_EQ(moments_path(row.n, row.have, row.names), row.path);
}

TEST(MomentsReader, Table) {
  const std::string full =
      R"({"name":"m1","cells":["front"],"light":"even","place":"den","video_url":"https://v","track_url":"https://t"})";
  struct Row {
    std::string text;
    std::optional<Moments> read;  // none: the answer is invalid
    std::string error_part = {};
  };
  const Row rows[] = {
      {R"({"moments":[]})", Moments{}},
      {R"({"moments":[)" + full + R"(],"extra":1})",
       Moments{{{"m1", {"front"}, "even", "den", "https://v", "https://t"}}}},
      {R"([[["m2",["up"],"dark_room",null,"https://v","https://t"]]])",
       Moments{{{"m2", {"up"}, "dark_room", std::nullopt, "https://v", "https://t"}}}},
      {R"({"moments":[{"name":"m3","light":"even","place":null,"video_url":"v","track_url":"t"}]})",
       Moments{{{"m3", {}, "even", std::nullopt, "v", "t"}}}},
      {"{}", std::nullopt, "missing field `moments`"},
      {R"({"moments":[{"name":"m","light":"even","video_url":"v"}]})", std::nullopt, "missing field `track_url`"},
      {R"({"moments":[{"name":1,"light":"even","video_url":"v","track_url":"t"}]})", std::nullopt, "invalid type"},
      {R"({"moments":[{"name":"m","cells":null,"light":"even","video_url":"v","track_url":"t"}]})", std::nullopt,
       "invalid type: null"},
      {R"({"moments":null})", std::nullopt, "invalid type: null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto json = vz::core::parse_json(row.text);
    ASSERT_TRUE(json);
    const auto read = read_moments(*json);
    if (row.read) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, *row.read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_TRUE(contains(read.error(), row.error_part)) << read.error();
    }
  }
}

class MomentsTest : public CloudTest {
 protected:
  MomentsTest() { hold_token(); }
};

TEST_F(MomentsTest, TheServiceAnswerAndItsFailures) {
  stub_.moments = {{{"name", "m1"}, {"light", "even"}, {"video_url", "https://v"}, {"track_url", "https://t"}}};
  const Names have = {"a b"};
  const auto read = fetch_moments(*cloud_, 8, have, {});
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_EQ(read->moments.size(), 1u);
  EXPECT_EQ(read->moments[0].name, "m1");
  const auto sent = stub_.api_requests("GET", "/v1/moments");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/moments?n=8&have=a%20b");

  struct Row {
    Canned answer;
    CloudError::Kind kind;
    std::string text_part = {};
  };
  const Row rows[] = {
      {{.status = 200, .body = "{}"},
       CloudError::Kind::kUnexpected,
       "GET /v1/moments?n=8&have=: missing field `moments`: {}"},
      {{.status = 200, .body = " "}, CloudError::Kind::kUnexpected, "missing field `moments`"},
      {{.status = 200, .body = R"({"moments":[]} x)"}, CloudError::Kind::kUnexpected},
      {{.status = 403, .body = "{}"}, CloudError::Kind::kSignInInvalid},
      {{.status = 502, .body = "gateway"}, CloudError::Kind::kServerSaid},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer.body + " " + std::to_string(row.answer.status));
    stub_.queue_api("GET", "/v1/moments", row.answer);
    const auto failed = fetch_moments(*cloud_, 8, {}, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, row.kind);
    EXPECT_TRUE(contains(failed.error().text, row.text_part)) << failed.error().text;
  }

  cloud_->take_saved();
  const auto before = stub_.api.requests().size();
  EXPECT_EQ(fetch_moments(*cloud_, 8, {}, {}).error().kind, CloudError::Kind::kNotSignedIn);
  EXPECT_EQ(stub_.api.requests().size(), before);
}

TEST_F(MomentsTest, TheBackendAsksOnlyWithTheCloudOnAndSignedIn) {
  std::vector<std::uint32_t> asked;
  auto with_clips = [&](bool cloud_on) {
    CloudSide s = side(cloud_on);
    s.moments_clips = [&](const std::shared_ptr<Cloud>& cloud, const std::filesystem::path& recordings,
                          std::uint32_t n) -> std::expected<std::uint32_t, std::string> {
      EXPECT_EQ(cloud, cloud_);
      EXPECT_EQ(recordings, side().recordings);
      asked.push_back(n);
      return n - 1;
    };
    return s;
  };
  EXPECT_EQ(moments(with_clips(false), 8), 0u);
  EXPECT_EQ(moments(with_clips(true), 8), 7u);
  cloud_->take_saved();
  EXPECT_EQ(moments(with_clips(true), 8), 0u);
  EXPECT_EQ(asked, std::vector<std::uint32_t>{8});
  // Until the upload pipeline hands in its own, nothing is kept.
  hold_token();
  EXPECT_EQ(moments(side(), 8), 0u);
}

}  // namespace
