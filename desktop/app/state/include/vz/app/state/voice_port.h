#pragma once
// The app's port to the voice side, as the push step drives it: which voice to load and the live
// effect values. LiveVoicePort (voice/voice_port.h) is the product's; the voice stage the
// microphone's feed runs each block through is voices::VoiceStage, another thing.
#include <memory>
#include <optional>

#include "vz/app/state/voices.h"
#include "vz/voices/wanted_voice.h"

namespace vz::app {

struct App;

class VoicePort {
 public:
  virtual ~VoicePort() = default;
  // Asks for `voice` (none: no conversion) to be loaded; returns at once.
  virtual void load_voice(const std::optional<voices::WantedVoice>& voice) = 0;
  // The chosen voice's "voice." values for the audio path.
  virtual void apply_voice_fx(const Sliders& values) = 0;
  // From now on each load's outcome reaches the app's state (`voiceLive`); the outcome of a load
  // that finished before this call is taken at once.
  virtual void follow_outcomes(const std::shared_ptr<App>& app) { (void)app; }
};

}  // namespace vz::app
