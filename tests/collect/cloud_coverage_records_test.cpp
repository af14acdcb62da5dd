// The coverage records: what reads, what fails with which text and where, and the compact writer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "vz/collect/cloud/coverage.h"

using namespace vz::collect;

namespace {

const PlaceInfo& first_place(const Coverage& coverage) { return coverage.places.value().at(0); }

}  // namespace

TEST(CoverageRecords, ReadsOrFailsWithTheFirstFaultAndWhereItIs) {
  struct Row {
    std::string text;
    std::string error;                                // empty: reads
    std::function<void(const Coverage&)> check = {};  // on a document that reads
  };
  const Row rows[] = {
      // Bins: both fields required, object or array form.
      {R"({"bins":{"a":{"have_s":12}}})", "missing field `want_s` at line 1 column 26"},
      {R"({"bins":{"a":{"have_s":12,"want_s":30}}})", "",
       [](const Coverage& c) {
         EXPECT_EQ(c.bins.at("a"), (CoverageBin{12.0, 30.0}));
       }},
      {R"({"bins":{"a":[12,30]}})", "",
       [](const Coverage& c) {
         EXPECT_EQ(c.bins.at("a"), (CoverageBin{12, 30}));
       }},
      {R"({"bins":{"a":[12]}})", "invalid length 1, expected struct CoverageBin with 2 elements at line 1 column 17"},
      {R"({"bins":{"a":[12,30,1]}})",
       "invalid length 3, expected struct CoverageBin with 2 elements at line 1 column 22"},
      {R"({"bins":{"a":{"have_s":"12","want_s":1}}})", "invalid type: string \"12\", expected f64 at line 1 column 24"},
      {R"({"bins":[]})", "invalid type: sequence, expected a map at line 1 column 9"},
      // Centroids: id and vec required, radius 0.3 at single precision by default and never null.
      {R"({"place_centroids":[{"id":"p","vec":[1,0.1]}]})", "",
       [](const Coverage& c) {
         const Centroid& centroid = c.place_centroids->at(0);
         EXPECT_EQ(centroid.radius, 0.3f);
         EXPECT_EQ(centroid.vec, (std::vector<float>{1.0f, 0.1f}));
       }},
      {R"({"place_centroids":[{"id":"p","vec":[],"radius":null}]})",
       "invalid type: null, expected f32 at line 1 column 49"},
      {R"({"place_centroids":[{"vec":[0.5],"radius":0.2}]})", "missing field `id` at line 1 column 46"},
      // Optional records: null and missing are both absent; required lists and maps refuse null.
      {R"({"places":[{"id":"p","hands":null},{"id":"q"}]})", "",
       [](const Coverage& c) {
         EXPECT_FALSE(c.places->at(0).hands);
         EXPECT_FALSE(c.places->at(1).hands);
       }},
      {R"({"places":[{"id":"p","lights":null}]})", "invalid type: null, expected a sequence at line 1 column 31"},
      {R"({"places":[{"id":"p","cells":null}]})", "invalid type: null, expected a map at line 1 column 30"},
      {R"({"places":[{"cells":{"a":{"score":null},"b":{"score":0}}}]})", "",
       [](const Coverage& c) {
         EXPECT_FALSE(first_place(c).cells.at("a").score);
         EXPECT_EQ(first_place(c).cells.at("b").score, 0.0);
       }},
      // Counts, version numbers and flags.
      {R"({"places":[{"days":3.0}]})", "invalid type: floating point `3.0`, expected u32 at line 1 column 20"},
      {R"({"places":[{"days":-1}]})", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"places":[{"days":4294967296}]})", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"places":[{"days":4294967295}]})", "",
       [](const Coverage& c) { EXPECT_EQ(first_place(c).days, 4294967295u); }},
      {R"({"places":[{"lights":[{"cells":{"front":{"days":null}}}]}]})",
       "invalid type: null, expected u32 at line 1 column 49"},
      {R"({"core":{"version":18446744073709551615}})", "",
       [](const Coverage& c) { EXPECT_EQ(c.core->version, std::numeric_limits<std::uint64_t>::max()); }},
      {R"({"core":{"version":1.5}})", "invalid type: floating point `1.5`, expected u64 at line 1 column 20"},
      {R"({"core":{"full":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 17"},
      {R"({"core":{"conds":[[1,"x"]]}})", "invalid type: string \"x\", expected f64 at line 1 column 22"},
      {R"({"cell_day_max":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 17"},
      {R"({"cell_day_max":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 17"},
      {R"({"cell_day_max":0,"voice":null,"core":null})", "",
       [](const Coverage& c) {
         EXPECT_EQ(c.cell_day_max, 0u);
         EXPECT_FALSE(c.voice);
         EXPECT_FALSE(c.core);
       }},
      {R"({"updated_at":null})", "invalid type: null, expected a string at line 1 column 15"},
      // Unknown keys are skipped at any depth, but must be well-formed.
      {R"({"x":{"y":[1,{"z":null}]},"places":[{"id":"a","extra":{"k":[true]}}]})", "",
       [](const Coverage& c) { EXPECT_EQ(first_place(c).id, "a"); }},
      {R"({"x":[1,]})", "unexpected `]`, expected a value at line 1 column 9"},
      // A field twice in one record fails; a name twice in a map keeps the later value; maps
      // iterate in byte order.
      {R"({"voice":{"ok":true,"ok":false}})", "duplicate field `ok` at line 1 column 21"},
      {R"({"thin":[],"thin":[]})", "duplicate field `thin` at line 1 column 12"},
      {R"({"bins":{"a":[1,2],"a":[3,4]}})", "",
       [](const Coverage& c) {
         EXPECT_EQ(c.bins.at("a"), (CoverageBin{3, 4}));
       }},
      {R"({"places":[{"cells":{"b":{},"a":{},"B":{}}}]})", "",
       [](const Coverage& c) {
         std::vector<std::string> names;
         for (const auto& [name, cell] : first_place(c).cells) names.push_back(name);
         EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));
       }},
      // The document's own array form and its bounds.
      {R"(["t",{"a":[1,2]},["x"]])", "",
       [](const Coverage& c) {
         EXPECT_EQ(c.updated_at, "t");
         EXPECT_EQ(c.thin, std::vector<std::string>{"x"});
         EXPECT_FALSE(c.places);
       }},
      {R"(["",{},[],null,null,null,null,null,null,null,0])",
       "invalid length 11, expected struct Coverage with 10 elements at line 1 column 47"},
      {R"("x")", "invalid type: string \"x\", expected struct Coverage at line 1 column 1"},
      {"{\n  \"voice\": {\n    \"ok\": 1\n  }\n}", "invalid type: integer `1`, expected a boolean at line 3 column 11"},
      {"{} x", "trailing characters after the value at line 1 column 4"},
      {"{\"updated_at\":\"\xff\"}", "invalid UTF-8 at line 1 column 16"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto coverage = read_coverage(row.text);
    if (row.error.empty()) {
      ASSERT_TRUE(coverage) << coverage.error().message;
      if (row.check) row.check(*coverage);
    } else {
      ASSERT_FALSE(coverage);
      EXPECT_EQ(coverage.error().message, row.error);
    }
  }
}

TEST(CoverageRecords, TheNeedsAnswerReadsItsBinsWithTheSameRules) {
  vz::core::JsonPull in(R"({"b":{"have_s":1,"want_s":2},"a":[3,4],"b":[5,6]})");
  NameMap<CoverageBin> bins;
  ASSERT_TRUE(pull_coverage_bins(in, bins));
  EXPECT_TRUE(in.finish());
  EXPECT_EQ(bins, (NameMap<CoverageBin>{{"a", {3, 4}}, {"b", {5, 6}}}));

  vz::core::JsonPull twice(R"({"have_s":1,"want_s":2,"have_s":3})");
  CoverageBin bin;
  EXPECT_FALSE(pull_coverage_bin(twice, bin));
  EXPECT_EQ(twice.error()->message, "duplicate field `have_s` at line 1 column 24");
}

TEST(CoverageWriter, WritesTheCompactFormWithItsOmissionsAndNulls) {
  EXPECT_EQ(write_coverage(Coverage{}), R"({"updated_at":"","bins":{},"thin":[]})");

  Coverage coverage;
  coverage.updated_at = "now";
  coverage.bins = {{"b", {1.5, 2}}, {"a", {0.25, 1e-7}}};
  coverage.core = Core{{{"t", 3}}, {}, {{1, 0.5}}, true, 7, {}};
  coverage.places = std::vector<PlaceInfo>{};
  coverage.place_centroids = std::vector<Centroid>{{"p", {0.1f, 1.0f}, 0.3f}};
  coverage.cell_day_max = 0;
  PlaceInfo place;
  place.id = "p";
  place.cells["front"] = PlaceCell{1, 2, std::nullopt, true, 0, std::numeric_limits<double>::infinity(), 3};
  place.lights.push_back(PlaceLight{"even", 1, 2, {}, {"x"}, {}});
  Coverage with_place = coverage;
  with_place.places->push_back(place);

  EXPECT_EQ(
      write_coverage(coverage),
      R"({"updated_at":"now","bins":{"a":{"have_s":0.25,"want_s":1e-7},"b":{"have_s":1.5,"want_s":2.0}},"thin":[],)"
      R"("core":{"targets":{"t":3.0},"have":{},"conds":[[1.0,0.5]],"full":true,"version":7},"places":[],)"
      R"("place_centroids":[{"id":"p","vec":[0.1,1.0],"radius":0.3}],"cell_day_max":0})");
  // A place: thumb_url and score null when absent, hands left out, a non-finite number null.
  EXPECT_NE(write_coverage(with_place)
                .find(R"("places":[{"id":"p","thumb_url":null,"first_seen":"","last_seen":"",)"
                      R"("days":0,"clips":0,"cells":{"front":{"have":1.0,"want":2.0,"score":null,)"
                      R"("ok":true,"test":0.0,"raw":null,"days":3}},"missing":[],"unplaced":false,)"
                      R"("lights":[{"light":"even","days":1,"clips":2,"cells":{},"missing":["x"],)"
                      R"("days_short":[]}]}],)"),
            std::string::npos);
}

TEST(CoverageWriter, WriteReadWriteGivesTheSameBytes) {
  const std::string answer =
      R"({"updated_at":"2026-01-02T03:04:05Z","extra":1,"bins":{"z":[1,2],"a":{"have_s":0.1,"want_s":3}},)"
      R"("thin":["a"],"core":{"targets":{"x":1},"have":{"x":0.5},"conds":[[0.1,0.2,0.15]],"full":false,)"
      R"("version":18446744073709551615,"cell_targets":{"front":10}},"cells":["front","left"],)"
      R"("places":[{"id":"p","thumb_url":"https://x/y.jpg","days":2,"cells":{"front":{"have":1,"want":8,"score":0.5}},)"
      R"("lights":[{"light":"dark_room","cells":{"up":{"have":2}}}],"hands":{"poses":["open"],"ok":true}}],)"
      R"("place_centroids":[{"id":"p","vec":[0.123456789,-1e-8,3.4028235e38],"radius":0.25}],)"
      R"("lights":["even"],"cell_day_max":4,"voice":{"seconds":12.5,"want":60,"ok":false}})";
  auto first = read_coverage(answer);
  ASSERT_TRUE(first) << first.error().message;
  const std::string written = write_coverage(*first);
  EXPECT_EQ(written.find("extra"), std::string::npos);
  EXPECT_EQ(written.find(' '), std::string::npos);
  auto second = read_coverage(written);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(write_coverage(*second), written);
}
