#pragma once
// looks.json and voices.json: reading with the repairs and migrations made at start, and the
// written text.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vz/app/state/looks.h"
#include "vz/app/state/voices.h"
#include "vz/core/json.h"

namespace vz::app {

struct LoadedLooks {
  std::string look_id;
  std::vector<Look> looks;
  // The id the old default look moved to, when it carried the user's work.
  std::optional<std::string> moved_default;
  // The looks came from looks.json (it was read, parsed and held looks).
  bool from_file = false;
};

// Reads store/looks.json (the default record when it is missing, broken or has no looks), moves
// a default look that holds the user's work to a new id (chats/default under `data` follows it)
// and migrates the slider values.
LoadedLooks load_looks(const std::filesystem::path& store, const std::filesystem::path& data);

// Reads store/voices.json; without a usable file the own voice is seeded from the looks' voice
// controls. Every look loses its "voice." keys. With `config`, downloads whose folders are gone
// are made again and voice folders no voice refers to are removed (only when voices.json was
// read, so a lost or broken file never deletes downloaded voices).
Voices load_voices(const std::filesystem::path& store, LoadedLooks& looks, const std::optional<VoiceConfig>& config);

std::string looks_text(const std::string& look_id, const std::vector<Look>& looks);

// Where a look's value sits in looks.json: inside the file's object, "looks", the look and its
// "values". The reader takes kMaxJsonDepth levels in all, so a value may nest this deep.
inline constexpr int kLookValueDepthInFile = 4;
inline constexpr int kMaxLookValueDepth = vz::core::kMaxJsonDepth - kLookValueDepthInFile;

// Whether looks.json written as `text` from `looks` is read back at the next start: no larger than
// the reader takes (kMaxAppFileBytes) and no value nested deeper than kMaxLookValueDepth. The
// error says which limit the looks pass.
std::expected<void, std::string> looks_file_readable(const std::string& text, const std::vector<Look>& looks);
std::string voices_text(const Voices& voices);

// The orphan-folder name rule: "<something>-<twelve hex digits>" with exactly one hyphen.
bool looks_like_voice_folder(std::string_view name);

}  // namespace vz::app
