#pragma once
// The microphone list, the access request and whether another program captures audio.
#include <string>
#include <string_view>
#include <vector>

#include "vz/audio/audio_host.h"

namespace vz::voices {

struct MicEntry {
  std::string uid;
  std::string name;
  bool operator==(const MicEntry&) const = default;
};

// The capture's input devices that have both a UID and a name, in the host's order.
std::vector<MicEntry> list_microphones(audio::AudioHost& host);
std::vector<MicEntry> list_microphones();
// Linux has no microphone prompt: returns at once.
void request_mic_access();

// Program ids whose audio input does not count as another program's (compared as prefixes,
// case-sensitively).
extern const std::vector<std::string_view> kInputIgnorePrefixes;
// True when a program other than ours, and not on the ignore list, runs audio input.
bool mic_in_use_elsewhere(audio::AudioHost& host);
bool mic_in_use_elsewhere();

}  // namespace vz::voices
