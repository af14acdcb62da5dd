#pragma once
// The conversion wanted now, as the push step derives it from the state and the loader loads it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vz::voices {

// Equality ignores own_f0_hz (a newly learned pitch never reloads a voice) and target_semitones
// when there is no automatic shift; a NaN shift never equals anything.
struct WantedVoice {
  std::string id;
  std::vector<std::filesystem::path> folders;  // the voice's own files, then the shared set
  bool auto_shift = true;
  float own_f0_hz = 0.0f;
  float target_semitones = 0.0f;
  float shift_semitones = 0.0f;
};
bool operator==(const WantedVoice& a, const WantedVoice& b);

// VZ_VOICE_RVC_SHIFT when its whole text is a decimal number (no trimming): a fixed shift that
// replaces the automatic one. Otherwise none.
std::optional<float> shift_from_env();

}  // namespace vz::voices
