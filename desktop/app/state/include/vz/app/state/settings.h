#pragma once
// settings.json: the user's choices and the records of long-running work.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/app/state/onboard.h"
#include "vz/app/state/jobs.h"
#include "vz/core/json.h"

namespace vz::app {

enum class Theme : std::uint8_t { kLight, kDark, kSystem };
std::string_view theme_word(Theme theme);
// "light", "dark" or "system"; anything else is an error naming the three words.
std::expected<Theme, std::string> read_theme(const Json& value);

struct Palette {
  std::string id, name, accent, from, to;
  bool operator==(const Palette&) const = default;
};

inline constexpr std::uint8_t kMaxCallQuality = 16;

// The user's choices as the App keeps them and the page shows them; settings.json stores all but
// launch_at_login (the system's login items keep that).
struct Settings {
  bool launch_at_login = false;
  bool improve = false;
  bool improve_asked = false;
  bool improve_voice = false;
  Theme theme = Theme::kSystem;
  std::uint8_t call_quality = kMaxCallQuality;
  bool early_updates = false;
  bool eye_contact = false;
  std::string palette = "strawberry";
  std::vector<Palette> palettes;
  bool compact = true;
  bool login_set = false;  // stored, not shown
  bool operator==(const Settings&) const = default;
};

// What settings.json reads as where it lacks a key; two values differ from a first start without a
// file (Settings{}): the theme is light and the login item counts as set.
inline Settings stored_settings_defaults() {
  Settings settings;
  settings.theme = Theme::kLight;
  settings.login_set = true;
  return settings;
}

struct SettingsFile {
  bool enabled = true;
  std::string camera;
  std::string microphone = "default";
  Hair hair;
  std::optional<Onboard> onboard;
  SavedShape shape;
  Settings settings = stored_settings_defaults();
  bool operator==(const SettingsFile&) const = default;
};

// A step 0..16 from a number (rounded half away from zero, then clamped) or the older words
// "low", "medium", "high".
std::expected<std::uint8_t, std::string> read_call_quality(const Json& value);

// The record from a parsed settings.json, or the reader's error text.
std::expected<SettingsFile, vz::core::JsonError> read_settings(const Json& json);

// The stored form of an onboarding record (always an object) and its reader, which restores only
// the members that survive a restart.
void write_onboard(vz::core::JsonStream& out, const Onboard& onboard);
void write_palette(vz::core::JsonStream& out, const Palette& palette);
void read_onboard(vz::core::RecordReader& r, Onboard& onboard);

// The file's text, or an error when a picture path of a face-model job is not valid UTF-8.
std::expected<std::string, std::string> settings_text(const SettingsFile& settings);

// Reads folder/settings.json. Missing, unreadable or not UTF-8: nothing, silently. Otherwise
// unusable: "ignoring settings.json, it doesn't parse: {error}" and nothing; the file is copied
// to settings.json.rejected so the next save can't destroy it.
std::optional<SettingsFile> load_settings(const std::filesystem::path& folder);

}  // namespace vz::app
