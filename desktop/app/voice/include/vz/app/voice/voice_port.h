#pragma once
// The product's voice port of the push step: a changed wanted voice goes to the voice loader, the
// chosen voice's effect values to the live controls the feed's voice stage reads, and each load's
// outcome back into the app's state. Called under the App lock; neither waits for a model nor for
// the audio path.
#include <string>
#include <vector>

#include "vz/app/state/voice_port.h"
#include "vz/voices/voice_load.h"

namespace vz::app {

// The folder names of the built-in voice sets.
const std::vector<std::string>& builtin_voice_folders();

class LiveVoicePort final : public VoicePort {
 public:
  // Tests give ports of their own (a slowed model, another slot); the product's by default.
  explicit LiveVoicePort(voices::VoiceLoadPorts ports = voices::product_voice_load_ports());
  void load_voice(const std::optional<voices::WantedVoice>& voice) override;
  // Stores the controls only when they differ from the live ones.
  void apply_voice_fx(const Sliders& values) override;
  // Sets the process's outcome listener; with ports of a test's own, their outcome port.
  void follow_outcomes(const std::shared_ptr<App>& app) override;

 private:
  voices::VoiceLoadPorts ports_;
};

}  // namespace vz::app
