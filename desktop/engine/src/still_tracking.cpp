#include <algorithm>
#include <cstdint>
#include <string>

#include "vz/engine/face_tracker.h"

namespace vz::engine {

namespace {

// The filter's memory only; the region found so far stays.
void clear_filter_history(FaceTracker& tracker) {
  tracker.smoothed.reset();
  tracker.last_raw.clear();
  tracker.last_velocity.clear();
  tracker.last_time_ns.reset();
}

// No region, no presence, no filter history, the rate back to its default.
void reset_fully(FaceTracker& tracker) {
  reset_face(tracker);
  clear_filter_history(tracker);
  tracker.rate = tracker.default_rate;
}

}  // namespace

std::expected<std::optional<std::vector<std::array<float, 2>>>, std::string> track_still_picture(
    FaceTracker& tracker, std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  // 4 x width x height can pass 2^64 for u32 sides, so count in 128 bits.
  const unsigned __int128 needed = static_cast<unsigned __int128>(uint64_t{width} * height) * 4;
  if (needed == 0 || needed != rgba.size()) {
    std::string digits;
    for (unsigned __int128 rest = needed; rest != 0 || digits.empty(); rest /= 10) {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
    }
    return std::unexpected(std::to_string(width) + "x" + std::to_string(height) + " RGBA needs " + digits +
                           " bytes, got " + std::to_string(rgba.size()));
  }
  Frame frame(std::vector<uint8_t>(rgba.begin(), rgba.end()), width, height, 4);
  reset_fully(tracker);
  auto first = track_face(tracker, frame, 0);
  if (!first) {
    reset_fully(tracker);
    return std::unexpected(first.error().message);
  }
  if (!*first) {
    reset_fully(tracker);
    return std::nullopt;
  }
  clear_filter_history(tracker);
  auto second = track_face(tracker, frame, 1);
  reset_fully(tracker);
  if (!second) return std::unexpected(second.error().message);
  if (!*second) return std::nullopt;
  std::vector<std::array<float, 2>> points(kLandmarkCount, {0.0f, 0.0f});
  const FaceLandmarks& landmarks = **second;
  const std::size_t n = std::min<std::size_t>(landmarks.points.size() / 2, kLandmarkCount);
  for (std::size_t i = 0; i < n; ++i) points[i] = {landmarks.x(i), landmarks.y(i)};
  return points;
}

}  // namespace vz::engine
