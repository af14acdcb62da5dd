#include "vz/app/state/voice_fx.h"

#include <algorithm>
#include <cstdint>

namespace vz::app {

VoiceControls voice_fx_from_sliders(const core::Sliders& values) {
  VoiceControls controls;
  for (const auto& [key, value] : values) {
    if (!key.starts_with("voice.")) continue;
    auto index = voices::voice_control_index(std::string_view(key).substr(6));
    if (!index) continue;
    int64_t number = 0;
    if (value.is_number_integer() && !(value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX)) {
      number = std::clamp<int64_t>(value.get<int64_t>(), -100, 100);
    }
    controls[*index] = static_cast<int8_t>(number);
  }
  return controls;
}

}  // namespace vz::app
