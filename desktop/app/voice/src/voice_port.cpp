#include "vz/app/voice/voice_port.h"

#include "vz/app/state/voice_fx.h"
#include "vz/voices/manifest.h"
#include "vz/voices/voice_load.h"

namespace vz::app {

void LiveVoicePort::load_voice(const std::optional<voices::WantedVoice>& voice) { voices::load_voice(voice); }

void LiveVoicePort::apply_voice_fx(const Sliders& values) {
  voices::LIVE_VOICE_CONTROLS.store(voice_fx_from_sliders(values));
}

const std::vector<std::string>& builtin_voice_folders() {
  static const std::vector<std::string> folders = [] {
    std::vector<std::string> names;
    for (const auto& [set, files] : voices::builtin_manifest().sets) names.push_back(set);
    return names;
  }();
  return folders;
}

}  // namespace vz::app
