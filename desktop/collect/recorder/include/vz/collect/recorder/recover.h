#pragma once
// Rebuilding part folders that were never finished (the app quit or crashed while recording):
// the partly written recording.mp4 is copied stream by stream into a plain MP4, track.json is
// rebuilt from recording.track.jsonl, the audio files' headers are repaired, and the folder is
// sealed as recovered. At start the recorder runs this on every unfinished folder and marks the
// latest part of each interrupted recording as its last.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vz::collect {

inline constexpr std::chrono::seconds kRemuxLimit{300};

// Copies the video stream of `input` into an MP4 file at `output` without re-encoding, keeping
// millisecond times. Gives the output's duration in seconds, or "no readable video",
// "remux timed out" (after `limit`, or when `cancel` is set), "remux: {why}",
// "remuxed file has no duration". A file cut short by a crash is copied up to its last whole
// sample.
[[nodiscard]] std::expected<double, std::string> remux_video(const std::filesystem::path& input,
                                                             const std::filesystem::path& output,
                                                             std::chrono::milliseconds limit = kRemuxLimit,
                                                             const std::atomic<bool>* cancel = nullptr);

// The presentation times in milliseconds, ascending, of the whole frames of a video file: a
// frame cut off by the file's end (a writer that died mid-write) is not counted. Empty when the
// file holds no readable video.
std::vector<double> video_frame_times(const std::filesystem::path& video);

// Why finish_part gave no folder.
enum class NotFinished {
  kWorthless,  // no readable checkpoint, no video with 2 frames or more: the caller removes it
  kTryLater,   // it still holds video but couldn't be finished now (a full disk): it stays as
               // it is, and the next start tries again
};

// Rebuilds and seals one unfinished part folder. `last`: whether its recording ends with it;
// none to decide from the other parts found beside it. The track gets one row per frame of the
// rebuilt video, up to its last frame (a frame whose row was never written gets an empty one).
[[nodiscard]] std::expected<std::filesystem::path, NotFinished> finish_part(const std::filesystem::path& folder,
                                                                            std::optional<bool> last);

// The start-up step: finishes the removals a crash interrupted, rebuilds every unfinished
// recording folder directly under the root (never following links), removing those that hold
// nothing worth keeping, then marks the highest
// finished part of each recording as its last unless its upload has begun.
void recover_unfinished_parts(const std::filesystem::path& root);

}  // namespace vz::collect
