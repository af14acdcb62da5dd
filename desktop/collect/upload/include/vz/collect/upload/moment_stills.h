#pragma once
// Stills from the service's moments: re-examining the stills that never passed the framing test,
// then fetching new moments and keeping the first frame of each as a still. Only the last 256 KiB
// and the first 6 MiB of each video are downloaded, into a sparse scratch copy
// (stills/.moment.mp4) that the frame reader decodes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/cloud/cloud.h"
#include "vz/collect/recorder/track.h"

namespace vz::collect {

inline constexpr std::size_t kMomentBatch = 24;
inline constexpr std::uint64_t kMomentTail = 262144;
inline constexpr std::uint64_t kMomentHead = 6291456;
inline constexpr std::uint64_t kMomentMaxTotal = 4ull << 30;
inline constexpr std::string_view kMomentScratch = ".moment.mp4";

// One run at a time in the process.
std::mutex& moments_lock();

// Up to n new moments as stills under root: how many were stored, or the user's message when the
// request for new moments fails or the stills folder can't be made. Everything else is printed
// ("vz-collect: ...") and passed over.
[[nodiscard]] std::expected<std::uint32_t, std::string> moment_stills(const std::filesystem::path& root,
                                                                      const Cloud& cloud, std::uint32_t n);

// A moment's track.json through the cloud's download (the token only under the API base).
[[nodiscard]] std::expected<Track, std::string> fetch_track(const Cloud& cloud, const std::string& url);

// Writes the two ranges into a sparse scratch file of the total size and decodes the frame at
// `t_ms` as width x height RGB.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> moment_frame(
    const std::filesystem::path& scratch, std::uint64_t total, std::string_view head, std::string_view tail,
    double t_ms, std::uint32_t width, std::uint32_t height);

}  // namespace vz::collect
