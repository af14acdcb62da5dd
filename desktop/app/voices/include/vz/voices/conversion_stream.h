#pragma once
// The voice stage's end of one conversion thread: the two channels, the dry history, the converted
// chunks not yet played, and the positions and crossfade state that line them up.
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "vz/core/channel.h"
#include "vz/voices/rvc_options.h"
#include "vz/voices/voice_thread.h"

namespace vz::voices {

struct ConversionStream {
  core::ChannelSender<VoiceJob> jobs;
  core::ChannelReceiver<VoicePiece> pieces;
  std::deque<float> dry;                                         // input samples not yet played
  std::deque<std::pair<int64_t, std::vector<float>>> converted;  // (start position, samples), in arrival order
  RvcOptions options;
  std::shared_ptr<VoiceStats> stats;
  uint32_t block48 = 0;     // 48 × block_ms
  uint32_t out_frames = 0;  // 10 ms frames of each conversion step
  uint64_t sequence = 0;
  uint64_t position = 0;  // samples sent so far
  uint64_t delay = 0;     // device samples
  int64_t offset = 0;     // device samples
  int64_t dry_start = 0;  // stream position of dry.front(); below 0 after a reset
  uint32_t rate = 0;      // device rate in use, 0 until the first block
  float fade_step = 0.0f;
  float gain = 0.0f;  // 0..1

  // A new sequence number (and one more in `resets`), a Reset job to the thread (ignored when it has
  // gone), every converted chunk dropped, position 0 and the output faded out. The dry voice not yet
  // played stays, now before position 0, so the delayed dry voice goes on across the reset rather
  // than falling silent until the converted voice is back. At another rate it means nothing: the
  // caller drops it with forget_dry().
  void reset();
  void forget_dry();
};

// Starts a conversion thread ("vz-voice") for the model and returns its client end.
[[nodiscard]] Result<ConversionStream> start_conversion(std::unique_ptr<VoiceModel> model, const RvcOptions& options);

}  // namespace vz::voices
