#pragma once
// One voice sample of a voice round rendered on the device: the take (a short mono 16-bit WAV in
// Base64) run through the voice effects set to the sample's recipe.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vz/app/chat/chat_voice_rounds.h"
#include "vz/app/state/voice_fx.h"
#include "vz/core/json.h"

namespace vz::app {

// The effect a sample runs through: its delay, and blocks processed in place.
class SampleEffect {
 public:
  virtual ~SampleEffect() = default;
  virtual std::uint32_t latency_samples() const = 0;
  virtual void process(std::span<float> block) = 0;
};

// Makes the effect for a take's rate and the recipe's controls; `shifter` when pitch or resonance
// is set.
using SampleEffectFactory =
    std::function<std::unique_ptr<SampleEffect>(std::uint32_t rate, bool shifter, const VoiceControls& controls)>;

// The product's effect: the voice effects chain.
SampleEffectFactory voice_fx_samples();

// The recipe {"pitch": -20, ...} rendered on the take: the WAV, its bars and the recipe under
// "voice.{control}" keys. "invalid voice take" for anything but a RIFF/WAVE of 16-bit samples at
// 8000..384000 per second, at most three seconds, checked before any sample is allocated.
std::expected<NewSample, std::string> render_voice_sample(std::string_view take, const vz::core::Json& recipe,
                                                          const SampleEffectFactory& effect = voice_fx_samples());

// Every recipe rendered in order; the first error is the batch's.
SampleBatch render_voice_samples(std::string_view take, const std::vector<vz::core::Json>& recipes,
                                 const SampleEffectFactory& effect = voice_fx_samples());

}  // namespace vz::app
