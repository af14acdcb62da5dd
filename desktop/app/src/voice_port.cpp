#include "vz/app/voice_port.h"

#include "vz/app/voice_fx.h"
#include "vz/voices/voice_load.h"

namespace vz::app {

void LiveVoicePort::load_voice(const std::optional<voices::WantedVoice>& voice) { voices::load_voice(voice); }

void LiveVoicePort::apply_voice_fx(const Sliders& values) {
  voices::LIVE_VOICE_CONTROLS.store(voice_fx_from_sliders(values));
}

}  // namespace vz::app
