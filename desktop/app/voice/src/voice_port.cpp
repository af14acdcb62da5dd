#include "vz/app/voice/voice_port.h"

#include "vz/app/state/push.h"
#include "vz/app/state/voice_fx.h"
#include "vz/voices/manifest.h"

namespace vz::app {

namespace {

// Runs on the load thread, which holds no lock of the voice side by then.
void take_outcome(const std::weak_ptr<App>& weak, const voices::VoiceOutcome& outcome) {
  auto app = weak.lock();
  if (!app) return;
  (void)push_state(app, [&outcome](AppState& s) -> std::expected<void, std::string> {
    apply_voice_outcome(s.voice_live, outcome);
    return {};
  });
}

}  // namespace

LiveVoicePort::LiveVoicePort(voices::VoiceLoadPorts ports) : ports_(std::move(ports)) {}

void LiveVoicePort::load_voice(const std::optional<voices::WantedVoice>& voice) { voices::load_voice(voice, ports_); }

void LiveVoicePort::apply_voice_fx(const Sliders& values) {
  voices::LIVE_VOICE_CONTROLS.store(voice_fx_from_sliders(values));
}

void LiveVoicePort::follow_outcomes(const std::shared_ptr<App>& app) {
  std::weak_ptr<App> weak = app;
  auto listener = [weak](const voices::VoiceOutcome& outcome) { take_outcome(weak, outcome); };
  if (ports_.slot == &voices::loaded_voice_slot()) {
    voices::set_voice_outcome_listener(listener);
  } else {
    // A slot of the caller's own: its outcomes don't go through the process's listener.
    ports_.outcome = listener;
  }
  if (auto last = voices::last_voice_outcome(*ports_.slot)) take_outcome(weak, *last);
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
