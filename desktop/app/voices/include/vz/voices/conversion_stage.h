#pragma once
// The feed's voice stage: adopts the stream the voice loader publishes, sends every captured block
// to the conversion thread, lines the converted pieces up with the dry voice (crossfading back to
// the dry voice at once when converted audio is missing and over 5 ms to the converted one when it
// returns), then runs the effects chain with the live voice controls. It reports the latency so
// that the feed places the block in the ring and holds the picture back to match. Only the feed's
// thread calls it; shared state is only ever tried, never waited for.
#include <cstdint>
#include <optional>
#include <span>

#include "vz/voices/conversion_stream.h"
#include "vz/voices/loaded_voice.h"
#include "vz/voices/voice_controls.h"
#include "vz/voices/voice_fx.h"
#include "vz/voices/voice_stage.h"

namespace vz::voices {

// The conversion latency of a stream's options: max_lag_ms + 10 × (out_frames, + 1 with the
// denoiser).
double conversion_latency_ms(const RvcOptions& options, uint32_t out_frames);

class ConversionStage final : public VoiceStage {
 public:
  explicit ConversionStage(LoadedVoiceSlot& slot = loaded_voice_slot(),
                           LiveVoiceControls& controls = LIVE_VOICE_CONTROLS);

  void process(uint32_t rate, std::span<float> block) override;
  StageLatency latency_ms() const override;
  void reset() override;
  bool delays_picture() const override { return true; }

  // For the feed's report and tests.
  const std::optional<ConversionStream>& stream() const { return stream_; }
  const std::optional<VoiceFx>& effects() const { return fx_; }

 private:
  void adopt();
  void convert(uint32_t rate, std::span<float> block);

  LoadedVoiceSlot& slot_;
  LiveVoiceControls& live_;
  std::optional<ConversionStream> stream_;
  std::optional<VoiceFx> fx_;
  VoiceControls controls_;
  uint64_t generation_ = 0;
};

}  // namespace vz::voices
