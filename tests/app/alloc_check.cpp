// The capture path of the virtual microphone allocates nothing once warmed up: malloc is replaced
// in this binary (vz_counting_malloc) and counts calls while counting is on. Every event is made
// before counting starts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "fakes/identity_stage.h"
#include "counting_malloc.h"
#include "vz/app/devices/mic_feed.h"
#include "vz/app/state/voice_analysis.h"

namespace vz::app {
namespace {

constexpr uint64_t kStart = 1'000'000'000'000;  // host ns of the first block
constexpr uint64_t kBlockNs = 10'000'000;

// 10 ms blocks of a 200 Hz tone at `rate`, captured back to back from kStart on.
std::vector<backend::MicEvent> tone_blocks(uint32_t rate, size_t count) {
  std::vector<backend::MicEvent> events;
  const size_t n = rate / 100;
  uint64_t phase = 0;
  for (size_t b = 0; b < count; ++b) {
    backend::MicChunk chunk;
    chunk.samples.resize(n);
    for (size_t i = 0; i < n; ++i, ++phase)
      chunk.samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 200.0 * phase / rate));
    chunk.host_time_ns = kStart + b * kBlockNs;
    chunk.rate = rate;
    events.emplace_back(std::move(chunk));
  }
  return events;
}

TEST(MicBlockPath, WritingABlockAllocatesNothingAfterWarmUp) {
  for (uint32_t capture_rate : {48000u, 44100u}) {
    SCOPED_TRACE(capture_rate);
    MicRing* ring = static_cast<MicRing*>(std::aligned_alloc(4096, vz_mic_bytes()));
    vz_mic_init(ring);
    std::atomic<uint64_t> video_delay{0}, restarts{0};
    std::atomic<bool> watched{true};
    VoiceAnalysisSlot slot;
    MicFeed feed(std::make_unique<voices::IdentityStage>());
    feed.writer.ring = ring;
    feed.video_delay = &video_delay;
    feed.capture_restarts = &restarts;
    feed.analysis = &slot;
    feed.analysis_on = &watched;
    // 5 s of warm-up fill the analysis histories and the resampler's buffers; then 5 s counted.
    const auto events = tone_blocks(capture_rate, 1000);
    auto write = [&](size_t b) { write_mic_block(feed, events[b], kStart + b * kBlockNs + 5'000'000); };
    for (size_t b = 0; b < 500; ++b) write(b);
    int allocations = 0;
    {
      vz::test::AllocationCount counting;
      for (size_t b = 500; b < 1000; ++b) write(b);
      allocations = counting.allocations();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(feed.restarts, 0u);
    EXPECT_EQ(slot.analysis.level.size(), VoiceAnalysis::kHistory);
    std::free(ring);
  }
}

TEST(VoiceAnalysisFeed, AllocatesNothingAfterWarmUp) {
  VoiceAnalysis analysis = VoiceAnalysis::make(48000);
  const auto events = tone_blocks(48000, 1000);
  auto feed = [&](size_t b) { analysis.feed(std::get<backend::MicChunk>(events[b]).samples, 48000); };
  for (size_t b = 0; b < 500; ++b) feed(b);
  int allocations = 0;
  {
    vz::test::AllocationCount counting;
    for (size_t b = 500; b < 1000; ++b) feed(b);
    allocations = counting.allocations();
  }
  EXPECT_EQ(allocations, 0);
  ASSERT_FALSE(analysis.pitch.empty());
  EXPECT_NEAR(analysis.pitch.back(), 200.0f, 5.0f);
}

}  // namespace
}  // namespace vz::app
