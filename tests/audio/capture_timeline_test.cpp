#include "vz/audio/capture_timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>

namespace vz::audio {
namespace {

constexpr double kRate = 48000;
constexpr std::size_t kFrames = 2048;  // 42.7 ms, as the graph hands a loopback's buffers over
constexpr double kLengthNs = kFrames / kRate * 1e9;

// Deterministic jitter in [-25, 25] ms: the hand-over of a loaded machine's audio thread.
double jitter_ns(int k) {
  const uint32_t x = static_cast<uint32_t>(k) * 2654435761u;
  return (static_cast<double>(x % 50001) - 25000.0) * 1e3;
}

// Buffers that go on without a break, their estimates late or early by up to 25 ms: the timeline
// follows the sample count, so each buffer starts where the last ended (within a few ms: the
// microphone feed takes 21 ms for a break) and stays within a few of the true time.
TEST(CaptureTimeline, JitteredEstimatesOfAnUnbrokenCaptureMakeAnUnbrokenTimeline) {
  for (const bool graph_clock : {false, true}) {
    SCOPED_TRACE(graph_clock ? "with the graph's clock" : "without it");
    CaptureTimeline timeline;
    const double t0 = 5e12;
    double previous_end = 0;
    for (int k = 0; k < 1000; ++k) {
      const double truth = t0 + k * kLengthNs;
      const std::optional<double> graph = graph_clock ? std::optional(k * kFrames / kRate) : std::nullopt;
      const auto start = static_cast<double>(timeline.place(truth + jitter_ns(k), graph, kFrames, kRate));
      if (k > 0) ASSERT_LT(std::abs(start - previous_end), 4e6) << k;
      if (k >= 100) ASSERT_LT(std::abs(start - truth), 8e6) << k;
      previous_end = start + kLengthNs;
    }
  }
}

// A device whose clock isn't the host's: a sound card's 300 ppm, and the fifth a loopback fed from a
// file ran fast by here. The timeline learns the frame's length and keeps to the host clock, without
// a break on the way.
TEST(CaptureTimeline, ADevicesClockIsFollowed) {
  for (const double fast : {300e-6, 0.22}) {
    SCOPED_TRACE(fast);
    CaptureTimeline timeline;
    const double host_length = kLengthNs / (1 + fast);
    double previous = 0;
    for (int k = 0; k < 1500; ++k) {  // a minute
      const double truth = 1e12 + k * host_length;
      const auto start = static_cast<double>(timeline.place(truth + jitter_ns(k) / 5, std::nullopt, kFrames, kRate));
      // The feed takes a start more than half a buffer from the last one's end for a break.
      if (k > 0) ASSERT_LT(std::abs(start - previous - kLengthNs), kLengthNs / 2) << k;
      if (k >= 500) ASSERT_LT(std::abs(start - previous - host_length), 2e6) << k;
      if (k >= 500) ASSERT_LT(std::abs(start - truth), 3e6) << k;
      previous = start;
    }
  }
}

// Where samples were lost, the timeline starts again at the estimate, so the break shows: from the
// graph's clock, moved on a buffer more than the last one; without it, an estimate far off.
TEST(CaptureTimeline, ABreakStartsTheTimelineAgain) {
  struct Case {
    const char* what;
    bool graph_clock;
    double break_ns;
  };
  const Case cases[] = {{"a cycle lost, on the graph's clock", true, kLengthNs},
                        {"a stall of a second, without it", false, 1e9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureTimeline timeline;
    double end = 0;
    for (int k = 0; k < 10; ++k) {
      const double truth = 1e12 + k * kLengthNs + (k >= 5 ? c.break_ns : 0);
      const double graph_s = (k + (k >= 5 ? 1 : 0)) * kFrames / kRate;
      const auto start = static_cast<double>(
          timeline.place(truth, c.graph_clock ? std::optional(graph_s) : std::nullopt, kFrames, kRate));
      if (k == 5) EXPECT_NEAR(start - end, c.break_ns, 1e3);
      if (k != 5 && k > 0) EXPECT_NEAR(start, end, 1e3);
      end = start + kLengthNs;
    }
  }
}

}  // namespace
}  // namespace vz::audio
