#pragma once
// Recordings in parts (onboarding and guided recordings): each part is a recording folder of its
// own, uploaded on its own. Until the last part arrives, the documents of the earlier ones wait in
// the part folder tracks/<recording> of the recordings root; the last part's selection is made
// over all of them at once, and the part folder goes once the last part is uploaded.
//
// The recording's name comes from segments.json, so it becomes a path only when it is one plain
// entry name (no "/", no NUL, not "." or ".."); any other name has no part folder at all.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/select/select.h"
#include "vz/collect/select/windows.h"
#include "vz/collect/upload/upload_error.h"
#include "vz/core/json.h"

namespace vz::collect {

class Uploader;

// segments.json's "part" when it is a non-negative integer.
std::optional<std::uint64_t> segments_part(const core::Json& segments);

// root/tracks/<recording> for the recording's name ("recording" of segments.json, else
// `folder_name`); none when that name is no plain entry name.
std::optional<std::filesystem::path> part_folder(const std::filesystem::path& root, const core::Json& segments,
                                                 std::string_view folder_name);

// The part number of a part folder entry "<n>.segments.json" (digits with an optional "+", 64 bits).
std::optional<std::uint64_t> part_document_number(std::string_view entry);

// The earlier parts kept in `part_dir` numbered below `below`, ascending (equal numbers in listing
// order); unreadable documents are skipped, a part whose track doesn't load has none.
std::vector<SelectPart> earlier_parts(const std::filesystem::path& part_dir, std::uint64_t below);

// Before a part's upload has begun: samples its places into track.json and writes place.jpg.
// Failures are printed ("vz-collect: place samples of {folder}: {error}") and change nothing else.
void sample_part_places(const Uploader& uploader, const std::filesystem::path& folder);

// For a last part ("last" true) without windows.json: the selection over the earlier parts and
// this one, written as windows.json. Nothing to do otherwise.
[[nodiscard]] std::expected<void, UploadError> select_last_part(Uploader& uploader, const std::filesystem::path& folder,
                                                                std::string_view folder_name,
                                                                const core::Json& segments, RecordingKind kind);

// After the folder's upload: a last part removes its recording's part folder (and tracks/ when
// that is then empty); any other part leaves copies of its segments.json and track.json there.
// Needs "recording" as a string and "part"; errors are ignored.
void keep_part_documents(const std::filesystem::path& root, const std::filesystem::path& folder,
                         const core::Json& segments);

}  // namespace vz::collect
