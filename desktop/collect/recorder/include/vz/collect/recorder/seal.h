#pragma once
// Sealing a part folder: the video takes its final name (raw.mp4), the meta map its final values
// (written as segments.json, whose presence marks the part finished), the checkpoint files go,
// and auto parts get clips/01_call.mp4 beside raw.mp4.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "vz/core/json.h"

namespace vz::collect {

// Writes folder/segments.json (the meta map, one-space pretty) atomically with mode 0644.
[[nodiscard]] std::expected<void, std::error_code> write_segments_json(const std::filesystem::path& folder,
                                                                       const core::Json& meta);

// The numbers of folder/audio/<digits>.wav (two digits or more), ascending.
std::vector<std::uint32_t> audio_indices(const std::filesystem::path& folder);

// Where sealing failed: the error text for the log. The folder keeps what it had, so the next
// start rebuilds it from its checkpoint files.
struct SealError {
  std::string text;
};

// Seals `folder` (see the file comment). `ended` is the local end time; `recovered` marks a part
// rebuilt after a crash; `last` says whether the recording ends with this part (parts of
// onboard and guided recordings only). When the hard link of an auto part's clip can't be made,
// the clip is a copy of raw.mp4.
[[nodiscard]] std::expected<std::filesystem::path, SealError> seal_part(const std::filesystem::path& folder,
                                                                        core::Json meta, std::uint64_t frames,
                                                                        std::int64_t last_ms, const std::string& ended,
                                                                        bool recovered, bool last);

// Test hook: makes the clip's hard link fail, as on a file system without links.
void fail_clip_links_for_test(bool fail);

}  // namespace vz::collect
