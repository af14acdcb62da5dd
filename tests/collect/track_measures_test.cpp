#include "vz/collect/select/track_measures.h"

#include <gtest/gtest.h>

#include "track_fixture.h"

namespace vz::collect {
namespace {

using test::steady_track;

TEST(PercentileOrZero, TakesTheNearestRankWithoutInterpolation) {
  const std::vector<double> ten{10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  struct Row {
    std::vector<double> values;
    double p;
    double want;
  };
  const Row rows[] = {
      {{}, 50, 0},  {{7.5}, 90, 7.5}, {{4, 1, 3, 2}, 50, 3}, {{1, 2, 3}, 50, 2},
      {ten, 10, 2}, {ten, 90, 9},     {ten, 0, 1},           {ten, 100, 10},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(percentile_or_zero(row.values, row.p), row.want) << row.values.size() << " values, p " << row.p;
  }
}

TEST(PoseCells, BaselinesFallBackWithoutFaceOrFrontalFrames) {
  Track track = steady_track(4);
  const std::vector<double> pitch{4, 8, 100, 2}, yaw{0, 10, 40, 50};
  for (std::size_t i = 0; i < 4; ++i) {
    track.cols.pitch[i] = pitch[i];
    track.cols.yaw[i] = yaw[i];
  }
  track.cols.head[3] = std::array<double, 4>{0.1, 0.1, 0.9, 0.9};
  // pitches {2, 4, 8, 100}: index 1.5 -> 2; frontal {4, 8}: index 0.5 -> 1; widths {.4, .4, .4, .8}.
  const PoseBaseline base = pose_cells(track);
  EXPECT_EQ(base.base_pitch, 8);
  EXPECT_NEAR(base.head_w, 0.4, 1e-12);
  EXPECT_EQ(base.front_pitch, 8);

  for (std::size_t i = 0; i < 4; ++i) track.cols.yaw[i] = 45.0;
  EXPECT_EQ(pose_cells(track).front_pitch, 8);  // no frontal face frame: base_pitch

  for (std::size_t i = 0; i < 4; ++i) track.cols.face[i] = false;
  const PoseBaseline none = pose_cells(track);
  EXPECT_EQ(none.base_pitch, 0);
  EXPECT_EQ(none.front_pitch, 0);
  EXPECT_NEAR(none.head_w, 0.4, 1e-12);  // head boxes count without a face
}

TEST(UsableAt, AFrameCountsWhenItCarriesARow) {
  Track track = steady_track(3);
  test::drop_row(track, 1);
  test::drop_row(track, 2);
  track.cols.bg_luma[2] = 0.31;
  EXPECT_TRUE(track.usable_at(0));
  EXPECT_FALSE(track.usable_at(1));  // stored without a row
  EXPECT_TRUE(track.usable_at(2));   // no face, no head box, but a background brightness
}

TEST(SteadyStart, EveryLimitIsInclusiveAndTheNextFramesCount) {
  struct Row {
    const char* what;
    std::function<void(Track&)> change;
    bool passes;
  };
  const Row rows[] = {
      {"untouched", [](Track&) {}, true},
      {"head top 0.01", [](Track& t) { (*t.cols.head[0])[1] = 0.01; }, true},
      {"head top 0.0099", [](Track& t) { (*t.cols.head[0])[1] = 0.0099; }, false},
      {"|yaw| 25", [](Track& t) { t.cols.yaw[0] = -25.0; }, true},
      {"|yaw| 25.01", [](Track& t) { t.cols.yaw[0] = 25.01; }, false},
      {"pitch 15 off", [](Track& t) { t.cols.pitch[0] = 25.0; }, true},  // base 10
      {"pitch 15.01 off", [](Track& t) { t.cols.pitch[0] = -5.01; }, false},
      {"face_h 0.15", [](Track& t) { t.cols.face_h[0] = 0.15; }, true},
      {"face_h 0.149", [](Track& t) { t.cols.face_h[0] = 0.149; }, false},
      {"face_luma 0.12", [](Track& t) { t.cols.face_luma[0] = 0.12; }, true},
      {"face_luma 0.119", [](Track& t) { t.cols.face_luma[0] = 0.119; }, false},
      {"motion 0.5 on frame 2", [](Track& t) { t.cols.motion[2] = 0.5; }, true},
      {"motion 0.51 on frame 2", [](Track& t) { t.cols.motion[2] = 0.51; }, false},
      {"no yaw on frame 1", [](Track& t) { t.cols.yaw[1].reset(); }, false},
      {"|yaw| 26 on frame 2", [](Track& t) { t.cols.yaw[2] = 26.0; }, false},
      {"no face", [](Track& t) { t.cols.face[0] = false; }, false},
      {"no head box", [](Track& t) { t.cols.head[0].reset(); }, false},
      {"no face_luma", [](Track& t) { t.cols.face_luma[0].reset(); }, false},
      {"no pitch", [](Track& t) { t.cols.pitch[0].reset(); }, false},
  };
  for (const Row& row : rows) {
    Track track = steady_track(3);
    for (auto& pitch : track.cols.pitch) pitch = 10.0;
    row.change(track);
    EXPECT_EQ(steady_start(track, 0, 10).has_value(), row.passes) << row.what;
  }
  const Track five = steady_track(5);
  EXPECT_EQ(steady_start(five, 2, 0), 2u);  // i = n - 3
  EXPECT_FALSE(steady_start(five, 3, 0));   // i = n - 2
}

TEST(SegmentSpans, KeepsTheWellFormedSegmentsInOrder) {
  const core::Json segments = core::Json::parse(R"([
    {"name": "call", "start": 1, "end": 2.5, "bins": ["a", 3, "b"]},
    {"start": 3, "end": 4},
    {"name": "call", "start": "5", "end": 6},
    {"name": "intro", "start": 7, "end": 8, "bins": "x"},
    "not an object",
    {"name": "call", "start": 9}
  ])");
  EXPECT_EQ(segment_spans(segments, true), (std::vector<SegmentSpan>{{1, 2.5, {"a", "b"}}}));
  EXPECT_EQ(segment_spans(segments, false), (std::vector<SegmentSpan>{{1, 2.5, {"a", "b"}}, {3, 4, {}}, {7, 8, {}}}));
  EXPECT_TRUE(segment_spans(core::Json::object(), false).empty());
}

TEST(PushUnique, AddsAWordOnce) {
  std::vector<std::string> words{"talking"};
  push_unique(words, "lookdown");
  push_unique(words, "lookdown");
  push_unique(words, "talking");
  EXPECT_EQ(words, (std::vector<std::string>{"talking", "lookdown"}));
}

}  // namespace
}  // namespace vz::collect
