#pragma once
// Cutting a prepared recording's windows out of its raw.mp4: one decode pass over the windows'
// span, each window's frames re-encoded as they were decoded into clips/NN.mp4 (every frame a key
// frame), and each clip's own track file beside it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "vz/collect/recorder/track.h"
#include "vz/collect/select/windows.h"

namespace vz::collect {

inline constexpr std::uint64_t kClipFrames = 121;

// Frames of raw.mp4 are matched to a window's times when closer than this.
inline constexpr double kClipMatchMs = 0.5;

// Cuts `windows` (ascending start, inside `track`) from <folder>/raw.mp4 into their clips: the
// number of frames each clip got (121 when whole; a frame shared by two windows goes to the
// earlier one), or the first error, which ends the cut and leaves the clips made so far.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, std::string> cut_clips(const std::filesystem::path& folder,
                                                                               const Track& track,
                                                                               std::span<const Window> windows);

// The clip's frame rate: (k - 1) * 1000 / span rounded, at least 1; 30 with fewer than two times.
std::uint32_t clip_fps(std::span<const double> times);

// The 121 rows of `track` from `start` with times from 0.0 (one decimal), the place block copied.
// An error when the track has fewer rows from there.
[[nodiscard]] std::expected<Track, std::string> clip_track(const Track& track, std::uint64_t start);

// clips/03.mp4 -> clips/03.track.json.
std::filesystem::path clip_track_path(const std::filesystem::path& clip);

// Writes clip_track(track, start) beside `clip`.
[[nodiscard]] std::expected<void, std::error_code> save_clip_track(const Track& track, std::uint64_t start,
                                                                   const std::filesystem::path& clip);

}  // namespace vz::collect
