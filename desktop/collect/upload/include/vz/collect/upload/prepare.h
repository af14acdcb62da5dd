#pragma once
// Preparing a finished call recording for its upload: the selection of its windows, one clip and
// clip track per kept window, stills, voice takes, windows.json, the collect log's entry and the
// call time; then raw.mp4, track.json and the audio go. A folder that holds windows.json is
// prepared already and only gets the final clean-up.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/upload/upload_error.h"
#include "vz/core/json.h"

namespace vz::collect {

class Uploader;
struct Track;
struct Window;

// How many times a cut is tried, over passes, before its windows are left out.
inline constexpr unsigned kCutTries = 3;

// Prepares `folder` (root/<name>, `segments` its parsed segments.json) on the uploader thread.
// The error carries a plain text, never the refused or ask-again mark.
[[nodiscard]] std::expected<void, UploadError> prepare_recording(Uploader& uploader,
                                                                 const std::filesystem::path& folder,
                                                                 std::string_view name, const core::Json& segments);

// The light of a prepared recording for its log entry: the class most of the kept windows have
// ("behind" only when more than both others, then "even" when more than "dark_room"), or, with
// none kept, that of the track's lit face frames; none when nothing counted.
std::optional<std::string> prepared_light(const std::vector<Window>& kept, const std::optional<Track>& track);

}  // namespace vz::collect
