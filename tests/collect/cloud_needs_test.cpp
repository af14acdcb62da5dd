// The needs query, the needs answer, its summary and the 409 body of a job request.
#include <gtest/gtest.h>

#include "cloud_fixture.h"
#include "vz/collect/cloud/needs.h"

namespace vz::collect {
namespace {

using test::Canned;
using testing_support::CloudTest;
using testing_support::contains;

TEST(NeedsPath, KindRegionsAndWordsMakeTheQuery) {
  struct Row {
    const char* kind;
    std::vector<std::string> regions;
    const char* words;
    const char* path;
  };
  const std::vector<Row> rows = {
      {"hair", {}, "", "/v1/needs?kind=hair"},
      {"Hair", {}, "", "/v1/needs?kind=look&region=face"},
      {"", {}, "", "/v1/needs?kind=look&region=face"},
      {"look", {"a", "b"}, "  x y \t", "/v1/needs?kind=look&region=face&regions=a%2Cb&words=x%20y"},
      {"hair", {"a", "b"}, "", "/v1/needs?kind=hair&regions=a%2Cb"},
      {"look", {""}, "", "/v1/needs?kind=look&region=face&regions="},
      {"look", {}, " \t\n ", "/v1/needs?kind=look&region=face"},
      {"look", {}, "\xC3\xA9", "/v1/needs?kind=look&region=face&words=%C3%A9"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(needs_path(row.kind, row.regions, row.words), row.path) << row.kind << " " << row.words;
  }
}

TEST(NeedsReader, ReadsDefaultsAndRefusesWhatDoesntFit) {
  struct Row {
    const char* json;
    std::optional<Needs> needs;  // none: unreadable
    const char* error = "";      // a part of the error
  };
  Needs full;
  full.ready = true;
  full.short_bins = {"front", "left"};
  full.bins = {{"a", {0, 5}}, {"b", {0.5, 2}}};
  full.why = "variety";
  full.clips = 2;
  full.clips_want = 5;
  full.rows = 0;
  full.rows_want = 12;
  full.eta_s = 30;
  Needs null_rows;
  null_rows.rows_want = std::nullopt;
  Needs last_bin;
  last_bin.bins = {{"a", {2, 5}}};
  const std::vector<Row> rows = {
      {"{}", Needs{}},
      {R"({"ready":true,"short":["front","left"],"bins":{"b":{"have_s":0.5,"want_s":2},"a":[0,5]},"why":"variety",)"
       R"("clips":2,"clips_want":5,"rows":0,"rows_want":12,"eta_s":30,"other":[1]})",
       full},
      {R"([true,["front","left"],{"a":{"have_s":0,"want_s":5},"b":[0.5,2]},"variety",2,5,0,12,30.0])", full},
      {R"({"rows_want":null,"why":null,"eta_s":null})", null_rows},
      {R"({"bins":{"a":[1,5],"a":{"have_s":2,"want_s":5}}})", last_bin},
      {R"({"ready":true,"ready":false})", std::nullopt, "duplicate field `ready` at line 1 column 15"},
      {R"({"bins":{"a":{"have_s":1,"have_s":2,"want_s":5}}})", std::nullopt, "duplicate field `have_s`"},
      {R"({"bins":{"a":{"want_s":5}}})", std::nullopt, "missing field `have_s`"},
      {R"({"bins":{"a":{"have_s":null,"want_s":5}}})", std::nullopt,
       "invalid type: null, expected f64 at line 1 column 24"},
      {R"({"rows_want":-1})", std::nullopt, "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {R"({"rows_want":1.5})", std::nullopt, "invalid type: floating point `1.5`, expected u32"},
      {R"({"clips":4294967296})", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {R"({"ready":null})", std::nullopt, "invalid type: null, expected a boolean"},
      {R"({"short":"front"})", std::nullopt, "invalid type: string \"front\", expected a sequence"},
      {R"({"eta_s":"soon"})", std::nullopt, "invalid type: string \"soon\", expected f64"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    auto read = read_needs(row.json);
    if (row.needs) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, *row.needs);
    } else {
      ASSERT_FALSE(read);
      EXPECT_TRUE(contains(read.error(), row.error)) << read.error();
    }
  }
}

TEST(NeedsSummary, RecordingsAndVarietyAreReadExactly) {
  Needs needs;
  needs.bins = {{"a", {0, 5}}};
  EXPECT_FALSE(needs_summary(needs).has_recordings);
  needs.bins["b"] = {0.5, 5};
  EXPECT_TRUE(needs_summary(needs).has_recordings);
  for (const auto& [why, variety] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {"variety", true}, {"Variety", false}, {" variety", false}, {std::nullopt, false}}) {
    needs.why = why;
    EXPECT_EQ(needs_summary(needs).variety, variety) << why.value_or("none");
  }
}

TEST(NeedsFromConflict, OnlyARecordingNeedIsANeedsAnswer) {
  auto front = needs_from_conflict(R"({"need":"recording","short":["front"]})");
  ASSERT_TRUE(front);
  EXPECT_EQ(front->short_bins, std::vector<std::string>{"front"});
  EXPECT_EQ(needs_from_conflict(R"({"need":"recording","short":5})"), Needs{});
  auto twice = needs_from_conflict(R"({"bins":{"a":[0,5],"a":[3,5]},"need":"recording"})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->bins.at("a").have_s, 3);
  for (const char* body : {R"({"need":"money"})", R"({"need":"recording"} x)", R"(["recording"])", "not json", ""}) {
    EXPECT_EQ(needs_from_conflict(body).error(), CloudError::server_said(409, body)) << body;
  }
}

class NeedsTest : public CloudTest {};

TEST_F(NeedsTest, TheServiceIsAskedOnlyWhenTheCloudIsOn) {
  NeedsSummary ready;
  ready.ready = true;
  EXPECT_EQ(needs(side(false), "look", {}, ""), ready);
  EXPECT_TRUE(stub_.api.requests().empty());
  EXPECT_EQ(needs(side(), "look", {}, "").error(), "Vesmor isn't signed in any more. Sign in again with your email.");
  EXPECT_TRUE(stub_.api.requests().empty());

  hold_token();
  {
    std::lock_guard lock(stub_.mutex);
    stub_.needs = Json::parse(
        R"({"ready":false,"short":["left"],"bins":{"left":{"have_s":3,"want_s":9}},"why":"variety","rows_want":4,"eta_s":60})");
  }
  auto summary = needs(side(), "hair", {"a"}, " w ");
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, (NeedsSummary{60.0, {"left"}, 4u, false, true, true}));
  auto sent = stub_.api_requests("GET", "/v1/needs");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/needs?kind=hair&regions=a&words=w");

  stub_.queue_api("GET", "/v1/needs", Canned{200, "  \n"});
  EXPECT_EQ(needs(side(), "look", {}, ""), NeedsSummary{});
  // An answer that doesn't read: the user gets a sentence, the log the reader's message.
  const std::string odd = "What came back from Vesmor didn't look right.";
  stub_.queue_api("GET", "/v1/needs", Canned{200, R"({"ready":true,"ready":false})"});
  ::testing::internal::CaptureStderr();
  auto twice = needs(side(), "hair", {}, "");
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), odd);
  // The request's own query is hidden like any link's in a text that shows a service answer.
  EXPECT_TRUE(log.starts_with("Vesmor: cloud: unexpected answer from the server: GET /v1/needs?…: ")) << log;
  stub_.queue_api("GET", "/v1/needs", Canned{200, R"({"rows_want":-1})"});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(needs(side(), "hair", {}, "").error(), odd);
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(log, R"(: {"rows_want":-1})")) << log;
  stub_.queue_api("GET", "/v1/needs", Canned{503, "later"});
  EXPECT_EQ(needs(side(), "hair", {}, "").error(), "Vesmor couldn't do that just now. Try again in a minute.");
  stub_.queue_api("GET", "/v1/needs", Canned{503, R"({"detail":"not available here"})"});
  // A reason that isn't a sentence is the log's; a sentence is shown as the service wrote it.
  EXPECT_EQ(needs(side(), "hair", {}, "").error(), "Vesmor couldn't do that just now. Try again in a minute.");
  stub_.queue_api("GET", "/v1/needs", Canned{503, R"({"detail":"Not available here."})"});
  EXPECT_EQ(needs(side(), "hair", {}, "").error(), "Not available here.");
}

}  // namespace
}  // namespace vz::collect
