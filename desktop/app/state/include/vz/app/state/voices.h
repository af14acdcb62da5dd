#pragma once
// The voice list as the app keeps it and voices.json stores it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/core/json.h"
#include "vz/core/sliders.h"

namespace vz::app {

using vz::core::Json;
using vz::core::Sliders;

enum class VoiceStatus : std::uint8_t { kMaking, kReady };

struct Voice {
  std::string id;
  std::string name;
  VoiceStatus status = VoiceStatus::kReady;
  std::optional<std::string> files;
  Sliders values;
  std::string brief;
  std::uint64_t started = 0;
  std::uint64_t eta_s = 0;
  std::optional<std::string> job;
  float shift = 0.0f;
  std::optional<std::string> shared;
  float her_hz = 0.0f;
  std::optional<std::string> failed;
  bool listed = false;
  float nudge = 0.0f;
  bool builtin = false;             // read, never written
  std::optional<std::string> held;  // why this install can't finish it; shown, never saved
  bool operator==(const Voice&) const = default;
};

struct Voices {
  std::string chosen = "own";
  std::vector<Voice> list;
  bool operator==(const Voices&) const = default;
};

// The user's own, unconverted voice as made fresh.
Voice own_voice();

// Built-in entries go, "own" is first (made fresh when missing), repeated ids go, and "chosen"
// falls back to "own" unless it names a ready voice.
void ensure_own_voice(Voices& voices);

// The voice control catalogue: "controls" (control name -> "bipolar" or "amount"), "groups"
// (group name -> control names) and "presets" (preset name -> control values; the rest are 0).
const Json& voice_control_catalogue();

// The value a "voice." key may keep, or nothing when the key or value is not allowed.
std::optional<Json> voice_control_ok(std::string_view key, const Json& value);

// Where downloaded voices live, set up before the voices are loaded.
struct VoiceConfig {
  std::filesystem::path voices_dir;
  std::vector<std::string> builtin_folders;  // folder names of the built-in voice manifest
};

// `shown`: for the page, with what is never saved (a voice's `held`).
void write_voice(vz::core::JsonStream& out, const Voice& voice, bool shown = false);
void write_voices(vz::core::JsonStream& out, const Voices& voices, bool shown = false);
std::expected<Voices, vz::core::JsonError> read_voices(const Json& json);

}  // namespace vz::app
