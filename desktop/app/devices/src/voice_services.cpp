#include "vz/app/devices/voice_services.h"

#include "vz/app/state/app_state.h"
#include "vz/voices/mic_capture.h"
#include "vz/voices/mic_services.h"
#include "vz/voices/monitor.h"

namespace vz::app {

std::vector<Microphone> list_microphones() {
  std::vector<Microphone> out;
  for (const vz::voices::MicEntry& entry : vz::voices::list_microphones()) out.push_back({entry.uid, entry.name});
  return out;
}

void set_microphone(const std::optional<std::string>& uid) { vz::voices::set_microphone(uid); }

bool audio_input_devices() { return vz::voices::mic_in_use_elsewhere(); }

std::expected<void, vz::core::Error> output_monitor(bool on) { return vz::voices::output_monitor(on); }

}  // namespace vz::app
