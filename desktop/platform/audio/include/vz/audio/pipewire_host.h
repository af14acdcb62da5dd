#pragma once
// The PipeWire backend of the audio host: the user's session daemon through one connection and
// one thread loop per process. Without a reachable daemon it lists nothing and starts nothing.
#include <memory>

#include "vz/audio/audio_host.h"

namespace vz::audio {

// The virtual microphone's device UID (its node property "vesmor.device.uid").
inline constexpr std::string_view kVirtualMicUid = "7C023A59-0F24-4D4C-AACE-6B8AA4A784FE";
// The application id our streams carry.
inline constexpr std::string_view kOwnApplicationId = "com.vesmor.desktop";

std::shared_ptr<AudioHost> make_pipewire_host();

}  // namespace vz::audio
