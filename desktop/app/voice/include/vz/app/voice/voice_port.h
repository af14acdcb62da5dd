#pragma once
// The product's voice port of the push step: a changed wanted voice goes to the voice loader, the
// chosen voice's effect values to the live controls the feed's voice stage reads. Called under the
// App lock; neither waits for a model nor for the audio path.
#include <string>
#include <vector>

#include "vz/app/state/voice_stage.h"

namespace vz::app {

// The folder names of the built-in voice sets.
const std::vector<std::string>& builtin_voice_folders();

class LiveVoicePort final : public VoiceStage {
 public:
  void load_voice(const std::optional<voices::WantedVoice>& voice) override;
  // Stores the controls only when they differ from the live ones.
  void apply_voice_fx(const Sliders& values) override;
};

}  // namespace vz::app
