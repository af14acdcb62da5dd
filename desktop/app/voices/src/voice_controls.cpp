#include "vz/voices/voice_controls.h"

#include <mutex>

namespace vz::voices {

LiveVoiceControls LIVE_VOICE_CONTROLS;

std::optional<std::size_t> voice_control_index(std::string_view name) {
  for (std::size_t i = 0; i < kVoiceControlNames.size(); ++i) {
    if (kVoiceControlNames[i] == name) return i;
  }
  return std::nullopt;
}

std::optional<VoiceControls> LiveVoiceControls::try_read() const {
  std::shared_lock lock(mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return controls;
}

bool LiveVoiceControls::store(const VoiceControls& next) {
  {
    std::shared_lock lock(mutex);
    if (controls == next) return false;
  }
  std::unique_lock lock(mutex);
  controls = next;
  return true;
}

}  // namespace vz::voices
