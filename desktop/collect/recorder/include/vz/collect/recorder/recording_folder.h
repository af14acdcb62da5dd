#pragma once
// Part folders of recordings under the recordings root: their names, their checkpoint
// (recording.json) and meta files (segments.json), listing the parts of multi-part recordings,
// and measuring folders.
//
// A part folder is named "<stamp>[-<n>]_<kind>": stamp the local opening time "%Y%m%d-%H%M%S",
// n a collision number (1 for the second name tried, ...), kind "onboard", "auto" or "guided".
// A folder with segments.json is finished; one without is being recorded or was left by a crash.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/core/json.h"

namespace vz::collect {

struct Track;

// How the recorder records; the names are also folder suffixes and the meta "tag".
enum class RecordingMode : std::uint8_t { kOnboard = 0, kAuto = 1, kGuided = 2, kOff = 255 };

// "onboard", "auto", "guided"; "off" for kOff.
std::string_view mode_name(RecordingMode mode);
// The mode of a mode byte; kOff for anything but 0, 1 and 2.
RecordingMode mode_from_byte(std::uint8_t byte);

// "<stamp>_<kind>" for attempt 0, "<stamp>-<attempt>_<kind>" after it.
std::string part_folder_name(std::string_view stamp, unsigned attempt, RecordingMode kind);

// True when the name is at least 17 bytes long, bytes 0-7 and 9-14 are ASCII digits, byte 8 is
// "-", and a "_" occurs at index 15 or later. Nothing else of the name is checked.
bool is_recording_dir(std::string_view name);

// Removes a part folder so that a crash half way leaves nothing that still looks like a part (and
// would be sent as one): the folder is first renamed to ".removing-<name>" beside it, which no
// recording is named like. The system's error when the rename or the removal fails.
[[nodiscard]] std::expected<void, std::error_code> remove_part_folder(const std::filesystem::path& folder);

// Removes what crashes left of folders remove_part_folder had begun on, directly under `root`.
void remove_unfinished_removals(const std::filesystem::path& root);

// The folder key: the first 15 bytes (all when shorter) and the collision number, read from the
// text between byte 15 ("-") and the next "_" (a leading "+" allowed); 0 when there is none.
std::pair<std::string, std::uint64_t> recording_key(std::string_view name);

// Files already counted, by (device, inode).
using FileIdentities = std::set<std::pair<dev_t, ino_t>>;

// Adds the disk space of the regular files of a folder tree (blocks x 512) to `total`, each file
// once per `seen` set however many hard links reach it. Links are not followed; unreadable
// entries add nothing.
void dir_size(const std::filesystem::path& folder, FileIdentities& seen, std::uint64_t& total);

// Local time in the given strftime format ("%Y%m%d-%H%M%S", "%Y-%m-%dT%H:%M:%S").
std::string local_time_text(std::chrono::system_clock::time_point when, const char* format);

// recording.json: the part's meta map, frames written, the newest frame's pts (-1 before the
// first) and the local time of the checkpoint. Written compact, replaced whole.
struct Checkpoint {
  core::Json meta = core::Json::object();
  std::uint64_t frames = 0;
  std::int64_t last_ms = -1;
  std::string at;

  std::string serialize() const;
  // All four keys are required, other keys are skipped, a repeated key is an error; an array of
  // the four values in order is read too.
  [[nodiscard]] static std::expected<Checkpoint, std::string> deserialize(std::string_view bytes);
};

// segments.json: the sealed part's meta map, one space of indent per level.
std::string segments_json_text(const core::Json& meta);

// One part of a multi-part (onboard or guided) recording as found on disk.
struct PartMeta {
  std::filesystem::path path;
  std::string recording;
  core::Json meta;
  std::uint64_t part = 0;
  bool finished = false;  // the meta came from segments.json
};

// The part in root/name, or nothing when the name is no recording folder, neither file gives a
// meta map (a segments.json that doesn't parse is not passed over to recording.json), or the map
// lacks "recording" (string) or "part" (non-negative integer), as auto parts do.
std::optional<PartMeta> load_recording_meta(const std::filesystem::path& root, std::string_view name);

// Every PartMeta under the root, in listing order; empty when the root can't be listed.
std::vector<PartMeta> load_parts(const std::filesystem::path& root);

// A part's length in seconds: n / fps of its track when fps > 0, else "duration_s", else the
// first segment's "end", else 0.
double recording_seconds(const core::Json& meta, const Track* track);

// Removes root/stills with everything in it; errors (a missing folder too) are ignored.
void remove_stills(const std::filesystem::path& root);

}  // namespace vz::collect
