#pragma once
// The voice side's services in the app's terms: the microphone list, the choice, whether another
// program captures audio, and the "Hear yourself" monitor.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vz/core/error.h"

namespace vz::app {

struct Microphone;

std::vector<Microphone> list_microphones();
// Stores the chosen input (none or "default": the system default) and restarts running captures.
void set_microphone(const std::optional<std::string>& uid);
// Another program (not ours, not a dictation or level-meter service) runs audio input.
bool audio_input_devices();
// Switches the monitor; fails with its error text when it could not.
[[nodiscard]] std::expected<void, vz::core::Error> output_monitor(bool on);

}  // namespace vz::app
