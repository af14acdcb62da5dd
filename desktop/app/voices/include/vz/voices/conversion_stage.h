#pragma once
// The feed's voice stage: adopts the stream the voice loader publishes, sends every captured block
// to the conversion thread, lines the converted pieces up with the dry voice (crossfading back to
// the dry voice at once when converted audio is missing and over 5 ms to the converted one when it
// returns), then runs the effects chain with the live voice controls. It reports the latency so
// that the feed places the block in the ring and holds the picture back to match. Only the feed's
// thread calls it; shared state is only ever tried, never waited for.
//
// A new stream (another voice, the same voice fitted again, or none) never starts from silence: the
// stage keeps the last seconds of the microphone, so the new stream's dry voice is there from its
// first block at its own delay, and the voice that played goes on until the new one has converted
// audio, then crossfades into it.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vz/voices/conversion_stream.h"
#include "vz/voices/loaded_voice.h"
#include "vz/voices/voice_controls.h"
#include "vz/voices/voice_fx.h"
#include "vz/voices/voice_stage.h"

namespace vz::voices {

// The conversion latency of a stream's options: max_lag_ms + 10 × (out_frames, + 1 with the
// denoiser).
double conversion_latency_ms(const RvcOptions& options, uint32_t out_frames);

// The microphone the stage keeps, long enough for the longest conversion latency.
inline constexpr double kDryHistoryMs = 3000;
// The crossfade from the voice that played into a newly adopted one.
inline constexpr double kHandoverFadeMs = 20;
// How long past its own latency a new stream may take to bring converted audio before the stage
// crossfades into its dry voice anyway.
inline constexpr double kHandoverWaitMs = 1000;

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
  // Whether the voice that played before the newest adoption still plays (or is crossfading).
  bool handing_over() const { return handover_.has_value(); }

 private:
  // The voice that played before the newest adoption: its stream (none: the unconverted voice),
  // played until the new stream's converted audio is there, then crossfaded out.
  struct Handover {
    std::optional<ConversionStream> leaving;
    uint64_t waited = 0;     // samples played from the leaving voice
    uint64_t converted = 0;  // samples the new stream has had converted audio of its own input for
    uint64_t faded = 0;      // samples into the crossfade
    bool fading = false;
  };

  void adopt();
  void convert(ConversionStream& s, uint32_t rate, std::span<float> block);
  void start_stream(ConversionStream& s, uint32_t rate);
  void hand_over(uint32_t rate, std::span<float> block);
  void keep_history(uint32_t rate, std::span<const float> block);

  LoadedVoiceSlot& slot_;
  LiveVoiceControls& live_;
  std::optional<ConversionStream> stream_;
  std::optional<Handover> handover_;
  std::optional<VoiceFx> fx_;
  VoiceControls controls_;
  uint64_t generation_ = 0;
  bool played_ = false;  // a block has gone through

  // The microphone's last kDryHistoryMs at history_rate_, a ring whose next write is at history_at_.
  std::vector<float> history_;
  std::size_t history_at_ = 0;
  std::size_t history_filled_ = 0;
  uint32_t history_rate_ = 0;
  std::vector<float> input_;    // this block as captured
  std::vector<float> leaving_;  // this block as the leaving voice makes it
};

}  // namespace vz::voices
