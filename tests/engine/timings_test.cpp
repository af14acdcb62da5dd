// Percentiles, the health report over the five-second window, and the face-lost statistics.
#include "vz/engine/timings.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vz::engine {
namespace {

using namespace std::chrono_literals;

TEST(Percentile, Table) {
  struct Case {
    std::vector<double> values;
    double p;
    double expected;
  };
  const Case cases[] = {
      {{3, 1, 2}, 50, 2}, {{1, 2, 3, 4}, 50, 3}, {{1, 2, 3, 4}, 95, 4}, {{7}, 0, 7}, {{7}, 95, 7}, {{5, 9}, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.values.size() << " values at " << c.p);
    EXPECT_EQ(percentile(c.values, c.p), c.expected);
  }
}

std::vector<std::string> names(const EngineHealth& health) {
  std::vector<std::string> out;
  for (const StageTiming& stage : health.stages) out.push_back(stage.name);
  return out;
}

struct ReportFixture : ::testing::Test {
  TimingWindow window;
  VcamTimes vcam;
  Instant now = Instant{} + 1000s;
  EngineHealth report() { return build_timings_report(CameraStatus{}, std::nullopt, false, window, vcam, now); }
};

TEST_F(ReportFixture, EmptyReportHasTheNineBaseRows) {
  EngineHealth health = report();
  EXPECT_EQ(names(health),
            (std::vector<std::string>{"track", "wait", "cut", "student", "blend", "editor", "out", "vcam", "camera"}));
  for (const StageTiming& stage : health.stages) {
    EXPECT_EQ(stage.p50_ms, 0);
    EXPECT_EQ(stage.p95_ms, 0);
  }
  EXPECT_EQ(health.fps, 0);
  EXPECT_EQ(health.delivery_p50_ms, 0);
  EXPECT_EQ(health.delivery_p95_ms, 0);
  EXPECT_FALSE(health.vcam_connected);
}

TEST_F(ReportFixture, OptionalRowsGoBeforeEditorAndGatesSelectValues) {
  FrameTimes ran;
  ran.track_ms = 4;
  ran.hair_crop_ms = 2;
  ran.hair_run_ms = 10;
  ran.occluder_ms = 3;
  ran.face_crop_ms = 1;
  ran.face_run_ms = 6;
  ran.face_blend_ms = 0.5;
  ran.output_ms = 20;
  FrameTimes idle;
  idle.track_ms = 8;
  idle.hair_crop_ms = 99;  // no run: its crop time is left out
  idle.output_ms = 30;
  append_timing(window, now - 1s, ran);
  append_timing(window, now, idle);
  EngineHealth health = report();
  EXPECT_EQ(names(health), (std::vector<std::string>{"track", "wait", "cut", "student", "blend", "occluder", "look cut",
                                                     "look", "look blend", "editor", "out", "vcam", "camera"}));
  EXPECT_EQ(health.stages[0], (StageTiming{"track", 8, 8}));  // [4, 8]: index round(0.5) = 1
  EXPECT_EQ(health.stages[2], (StageTiming{"cut", 2, 2}));
  EXPECT_FLOAT_EQ(health.fps, 0.4f);
  EXPECT_EQ(health.delivery_p50_ms, 30) << "without deliveries, the output times";

  *vcam.lock().value() = {{now, 12.0}};
  health = report();
  EXPECT_EQ(health.delivery_p50_ms, 12);
  EXPECT_EQ(health.stages[11], (StageTiming{"vcam", 12, 12}));
}

TEST_F(ReportFixture, FiveSecondEdge) {
  (*window.lock())->push_back({now - 5s, FrameTimes{}});
  (*window.lock())->push_back({now - 5s - 1ns, FrameTimes{}});
  (*window.lock())->push_back({now + 1s, FrameTimes{}});  // later than now counts
  EXPECT_FLOAT_EQ(report().fps, 2.0f / 5.0f);
}

TEST(AppendTiming, TrimsEntriesMoreThanFiveSecondsOlder) {
  TimingWindow window;
  const Instant t0 = Instant{} + 100s;
  append_timing(window, t0, FrameTimes{});
  append_timing(window, t0 + 100ms, FrameTimes{});
  append_timing(window, t0 + 4900ms, FrameTimes{});
  EXPECT_EQ((*window.lock())->size(), 3u);
  append_timing(window, t0 + 5000ms, FrameTimes{});
  EXPECT_EQ((*window.lock())->size(), 4u) << "exactly 5 s old stays";
  append_timing(window, t0 + 5100ms + 1ns, FrameTimes{});
  EXPECT_EQ((*window.lock())->size(), 3u) << "t0 and t0 + 100 ms are more than 5 s older";
}

TEST(FrameStats, FaceLostAfterMoreThanHalfASecondOncePerEpisode) {
  FrameStats stats;
  stats.counting = true;
  const Instant t0 = Instant{} + 50s;
  FrameReport missing{.t_ms = 0, .face_present = false};
  FrameReport present{.t_ms = 0, .face_present = true};

  stats.record_at(missing, t0);
  stats.record_at(missing, t0 + 500ms);
  EXPECT_FALSE(stats.face_lost) << "exactly 500 ms is not lost yet";
  stats.record_at(missing, t0 + 500ms + 1ns);
  EXPECT_TRUE(stats.face_lost);
  EXPECT_EQ(stats.lost_count, 1u);
  stats.record_at(missing, t0 + 2s);
  EXPECT_EQ(stats.lost_count, 1u) << "one episode counts once";

  stats.record_at(present, t0 + 3s);
  EXPECT_FALSE(stats.face_lost);
  stats.record_at(missing, t0 + 4s);
  stats.record_at(missing, t0 + 5s);
  EXPECT_TRUE(stats.face_lost);
  EXPECT_EQ(stats.lost_count, 2u) << "a second episode after a face";

  auto latest = *stats.latest.lock();
  ASSERT_TRUE(*latest);
  EXPECT_EQ((*latest)->first, t0 + 5s);
}

TEST(FrameStats, CollectsOnlyWhileACollectionRuns) {
  FrameStats stats;
  stats.record_at(FrameReport{.t_ms = 1}, Instant{});
  EXPECT_FALSE(**stats.collected.lock());
  **stats.collected.lock() = std::vector<FrameReport>{};
  stats.record_at(FrameReport{.t_ms = 2}, Instant{});
  auto collected = *stats.collected.lock();
  ASSERT_EQ((*collected)->size(), 1u);
  EXPECT_EQ((*collected)->front().t_ms, 2);
  EXPECT_EQ(stats.lost_count, 0u) << "not counting";
}

}  // namespace
}  // namespace vz::engine
