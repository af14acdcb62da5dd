#pragma once
// Preparing a finished call recording for its upload: the selection of its windows, one clip and
// clip track per kept window, stills, voice takes, windows.json, the collect log's entry and the
// call time; then raw.mp4, track.json and the audio go. A folder that holds windows.json is
// prepared already and only gets the final clean-up.
#include <expected>
#include <filesystem>
#include <string_view>

#include "vz/collect/upload_error.h"
#include "vz/core/json.h"

namespace vz::collect {

class Uploader;

// How many times a cut is tried, over passes, before its windows are left out.
inline constexpr unsigned kCutTries = 3;

// Prepares `folder` (root/<name>, `segments` its parsed segments.json) on the uploader thread.
// The error carries a plain text, never the refused or ask-again mark.
[[nodiscard]] std::expected<void, UploadError> prepare_recording(Uploader& uploader, const std::filesystem::path& folder,
                                                                 std::string_view name, const core::Json& segments);

}  // namespace vz::collect
