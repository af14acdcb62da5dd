#pragma once
// The processed microphone stream into the virtual microphone's ring: every captured block goes
// through the voice stage, is resampled to the ring's rate and written at the ring frame where it
// is to be heard (capture time - stage latency + D), with a small control loop that keeps the
// written stream on its target despite the drift between the capture clock and the host clock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vz/backend/mic_capture.h"
#include "vz/engine/resample.h"
#include "vz/app/state/voice_analysis.h"
#include "vz/mic/ring.h"
#include "vz/voices/heard_latency.h"
#include "vz/voices/voice_stage.h"

namespace vz::app {

using voices::kMinFeedDelayMs;
inline constexpr uint64_t kMaxVideoDelayUs = 2'000'000;
// Where the written position jumps (a new delay), the stream that went on and the one at the new
// position are crossfaded over this long.
inline constexpr double kJumpFadeMs = 5;

// The stream state shared by the worker and the capture callback; guarded by its owner's mutex.
struct MicFeed {
  bool drift_valid = false;
  double drift_smoothed = 0;  // seconds; positive: written later than the target
  double drift_integral = 0;  // clamped to +-0.002
  bool pos_valid = false;
  int64_t next_pos = 0;  // ring frame
  bool expect_valid = false;
  uint64_t expect_capture = 0;  // host ns
  bool written_valid = false;
  int64_t written_end = 0;  // ring frame
  std::vector<float> resampled;
  std::vector<float> block;
  std::vector<float> jump_mix;  // a block written across a jump of the position
  std::optional<engine::Resampler> resampler;
  std::unique_ptr<voices::VoiceStage> stage;
  MicRingWriter writer{nullptr, 0};
  uint32_t port = 0;  // the broker connection that goes with writer.ring
  uint64_t late = 0;
  double delay_est = 0;  // ms
  double delay = 0;      // ms
  double stage_latency = 0;
  // The delay from the microphone to the ring as the last block was written: its ring position
  // against its capture time (0 until a block is written).
  double heard_ms = 0;
  // Where the feed tells what it adds to the conversion (none: nowhere).
  voices::FeedTiming* timing = nullptr;
  double video_delay_ms = 0;
  uint64_t restarts = 0;
  uint64_t gaps = 0;
  uint64_t dropouts = 0;
  uint32_t ring_rate = 48000;
  uint32_t in_rate = 0;
  float last_rms = 0;
  bool call_app_reads = true;

  // Where the picture delay goes (microseconds) and the count of capture notices.
  std::atomic<uint64_t>* video_delay = nullptr;
  std::atomic<uint64_t>* capture_restarts = nullptr;
  // The live analysis and whether the page watches it (none: no analysis).
  VoiceAnalysisSlot* analysis = nullptr;
  const std::atomic<bool>* analysis_on = nullptr;

  explicit MicFeed(std::unique_ptr<voices::VoiceStage> voice_stage);
};

// Drops the resampler, the position, drift and continuity state, and resets the voice stage.
void reset_stream(MicFeed& feed);

// Handles one capture event; the caller holds the feed's lock. `now_ns` is the host clock on entry.
void write_mic_block(MicFeed& feed, const backend::MicEvent& event, uint64_t now_ns);

// The process's count of capture notices (each restarts the feed's stream).
extern std::atomic<uint64_t> MIC_CAPTURE_RESTARTS;

}  // namespace vz::app
