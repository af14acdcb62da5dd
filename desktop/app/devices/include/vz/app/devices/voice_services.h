#pragma once
// The voice side's services in the app's terms: the microphone list, the choice, whether another
// program captures audio, and the "Hear yourself" monitor.
#include <optional>
#include <string>
#include <vector>

namespace vz::app {

struct Microphone;

std::vector<Microphone> list_microphones();
// Stores the chosen input (none or "default": the system default) and restarts running captures.
void set_microphone(const std::optional<std::string>& uid);
// Another program (not ours, not a dictation or level-meter service) runs audio input.
bool audio_input_devices();
// Switches the monitor; its error text when it could not.
std::optional<std::string> output_monitor(bool on);

}  // namespace vz::app
