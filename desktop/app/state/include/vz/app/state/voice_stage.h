#pragma once
// The voice stage as the push step drives it: which voice to load and the live effect values.
// LiveVoicePort (voice_port.h) is the product's.
#include <optional>

#include "vz/app/state/voices.h"
#include "vz/voices/wanted_voice.h"

namespace vz::app {

class VoiceStage {
 public:
  virtual ~VoiceStage() = default;
  // Asks for `voice` (none: no conversion) to be loaded; returns at once.
  virtual void load_voice(const std::optional<voices::WantedVoice>& voice) = 0;
  // The chosen voice's "voice." values for the audio path.
  virtual void apply_voice_fx(const Sliders& values) = 0;
};

}  // namespace vz::app
