// The feed's health flags and its summary line.
#include "vz/app/devices/feed_health.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vz::app {
namespace {

FeedCounters at_rate(uint32_t rate) {
  FeedCounters c;
  c.capture_rate = rate;
  return c;
}
FeedCounters converting(uint32_t rate, const void* source) {
  FeedCounters c = at_rate(rate);
  c.conversion.emplace();
  c.conversion->source = source;
  return c;
}

TEST(FeedHealth, LowCaptureRateMakesTheMicPoorAndCleanPassesClearIt) {
  FeedHealth health;
  health.feed_started();
  FeedCounters c = at_rate(16000);
  int poor_at = 0;
  for (int i = 1; i <= 20 && !poor_at; ++i)
    if (health.evaluate(c).mic_poor == std::optional<bool>(true)) poor_at = i;
  EXPECT_EQ(poor_at, 2 + 4);  // two held-off passes, then four low-rate passes
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(health.evaluate(c).mic_poor.has_value());
  EXPECT_TRUE(health.poor());

  c.capture_rate = 48000;
  int clear_at = 0;
  for (int i = 1; i <= 40 && !clear_at; ++i)
    if (health.evaluate(c).mic_poor == std::optional<bool>(false)) clear_at = i;
  EXPECT_EQ(clear_at, 32);
}

TEST(FeedHealth, ProblemsMakeTheMicPoorOnlyWhenTheyPileUp) {
  struct Case {
    const char* name;
    std::vector<int> late_at;  // passes (after the hold-off) that see one more late block
    int poor_at;               // 0: never
  };
  const Case cases[] = {
      {"one late block", {1}, 0},
      {"two late blocks", {1, 10}, 0},
      {"a third within 6 s", {1, 10, 20}, 20},
      {"a third after 6 s", {1, 10, 30}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedHealth health;
    health.feed_started();
    FeedCounters counters = at_rate(48000);
    health.evaluate(counters);
    health.evaluate(counters);  // held off
    int poor_at = 0;
    for (int pass = 1; pass <= 40; ++pass) {
      if (std::find(c.late_at.begin(), c.late_at.end(), pass) != c.late_at.end()) ++counters.late;
      if (health.evaluate(counters).mic_poor == std::optional<bool>(true) && !poor_at) poor_at = pass;
    }
    EXPECT_EQ(poor_at, c.poor_at);
  }
}

TEST(FeedHealth, HoldOffsAfterRestartAndStop) {
  FeedHealth health;
  health.feed_started();
  FeedCounters c = at_rate(16000);
  for (int i = 0; i < 6; ++i) health.evaluate(c);
  ASSERT_TRUE(health.poor());
  // A capture restart clears the judgement and publishes it.
  EXPECT_EQ(health.capture_restarted().mic_poor, std::optional<bool>(false));
  // A stop keeps micPoor as it is.
  for (int i = 0; i < 6; ++i) health.evaluate(c);
  ASSERT_TRUE(health.poor());
  EXPECT_FALSE(health.feed_stopped().mic_poor.has_value());
  EXPECT_TRUE(health.poor());
  // After the stop, a large jump of the counters is not taken as an increase.
  c.capture_rate = 48000;
  c.late = 100;
  health.feed_started();
  for (int i = 0; i < 3; ++i) health.evaluate(c);
  EXPECT_TRUE(health.poor());
}

TEST(FeedHealth, ConversionFallbackAndSkipsMakeTheVoiceSlow) {
  int source = 0;
  struct Case {
    const char* name;
    uint64_t fallback_per_pass;  // samples at 48 kHz, in one pass
    uint64_t skips;
    bool slow;
  };
  const Case cases[] = {
      {"150 ms of fallback", 150 * 48, 0, false},
      {"250 ms of fallback", 250 * 48, 0, true},
      {"a single skipped block", 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedHealth health;
    health.feed_started();
    FeedCounters counters = converting(48000, &source);
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(health.evaluate(counters).voice_slow.has_value());  // tracked, held off
    // The fallback comes in two passes so that no single quiet pass hides it.
    counters.conversion->fallback_samples += c.fallback_per_pass / 2;
    health.evaluate(counters);
    counters.conversion->fallback_samples += c.fallback_per_pass - c.fallback_per_pass / 2;
    counters.conversion->skipped += c.skips;
    EXPECT_EQ(health.evaluate(counters).voice_slow.value_or(false), c.slow);
    EXPECT_EQ(health.slow(), c.slow);
  }

  // Slow clears after 40 calm passes, and at once when the statistics go away.
  FeedHealth health;
  health.feed_started();
  FeedCounters counters = converting(48000, &source);
  for (int i = 0; i < 6; ++i) health.evaluate(counters);
  counters.conversion->skipped = 1;
  ASSERT_EQ(health.evaluate(counters).voice_slow, std::optional<bool>(true));
  int clear_at = 0;
  for (int i = 1; i <= 50 && !clear_at; ++i)
    if (health.evaluate(counters).voice_slow == std::optional<bool>(false)) clear_at = i;
  EXPECT_EQ(clear_at, 40);
  counters.conversion->skipped = 2;
  health.evaluate(counters);
  ASSERT_TRUE(health.slow());
  counters.conversion.reset();
  EXPECT_EQ(health.evaluate(counters).voice_slow, std::optional<bool>(false));
}

TEST(FeedHealth, DiagnosticLinesReportIncreases) {
  FeedHealth health;
  FeedCounters c = at_rate(48000);
  c.gaps = 1;
  c.late = 2;
  c.dropouts = 3;
  c.restarts = 4;
  c.monitor_problems = 5;
  c.delay_est = 45;
  EXPECT_EQ(health.diag_line(c, "5s", false),
            "voice diag (5s): 48000Hz arr=45ms | rvc off | mic +1 gaps +2 late +3 drop +4 resync +5 mon");
  EXPECT_EQ(health.diag_line(c, "5s", false), std::nullopt);  // nothing new
  EXPECT_EQ(health.diag_line(c, "stop", true),
            "voice diag (stop): 48000Hz arr=45ms | rvc off | mic +0 gaps +0 late +0 drop +0 resync +0 mon");

  int source = 0;
  c.late = 3;
  c.conversion = converting(48000, &source).conversion;
  c.conversion->fallback_samples = 4800;
  c.conversion->skipped = 2;
  c.conversion->blocks = 250;
  c.conversion->silent = 7;
  c.conversion->resets = 1;
  for (int i = 0; i < 60; ++i) c.conversion->recent_times_ms.push_back(i < 10 ? 100.0 : 10.0 + (i % 5) * 0.5);
  EXPECT_EQ(health.diag_line(c, "5s", false),
            "voice diag (5s): 48000Hz arr=45ms | rvc +250 blk +7 sil +2 skip +100ms fallback +1 rst +0 err "
            "(p50=11.0 p99=12.0 max=12.0 ms) | mic +0 gaps +1 late +0 drop +0 resync +0 mon");
}

}  // namespace
}  // namespace vz::app
