#pragma once
// The uploader's view of the recordings root: which folders are candidates for a pass and in what
// order, their kind, and the folders the service refused, stripped to what records the refusal.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/select/windows.h"

namespace vz::collect {

// One candidate folder of a pass. Ordered by kind (onboard, guided, call), stamp (bytes), seq,
// part, then path component by component: the oldest first, part by part.
struct RecordingDir {
  std::string stamp;
  std::uint64_t seq = 0;
  std::uint8_t kind_order = 2;  // 0 onboard, 1 guided, 2 anything else
  std::uint64_t part = 0;
  std::filesystem::path path;

  bool operator==(const RecordingDir&) const = default;
};
bool operator<(const RecordingDir& a, const RecordingDir& b);

// By the text after the last "_" of the folder's name: "onboard", "guided", else a call.
RecordingKind recording_kind(const std::filesystem::path& folder);

// The candidates among the folders directly under `root`, unsorted: a recording folder name,
// segments.json a regular file, raw.mp4 or windows.json a regular file, not refused, and no
// earlier part of the same recording unfinished.
std::vector<RecordingDir> scan_recordings(const std::filesystem::path& root, const std::vector<PartMeta>& parts,
                                          const std::vector<PartMeta>& unfinished);

// True when folder/upload.json parses and holds the service's refusal.
bool is_refused(const std::filesystem::path& folder);

// Removes everything of a folder but segments.json, windows.json and upload.json. A link to a
// folder loses only the link; nothing outside the folder is touched.
void prune_refused(const std::filesystem::path& folder);

}  // namespace vz::collect
