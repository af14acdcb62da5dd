#include "vz/eyetrain/gaze_target.h"

#include <cmath>
#include <cstddef>

namespace vz::eyetrain {

std::vector<float> gaze_target_values(std::span<const float> points) {
  constexpr std::size_t kPlane = static_cast<std::size_t>(kCropRows) * kCropCols;
  // The nearest f32 to -0.005: a variance of 0.0025 crop widths squared.
  constexpr float kSpotDivisor = -0.005f;
  const std::size_t n = points.size() / 2;
  std::vector<float> map(n * 3 * kPlane);
  for (std::size_t i = 0; i < n; ++i) {
    const float x = points[2 * i];
    const float y = points[2 * i + 1];
    float* spot = map.data() + i * 3 * kPlane;
    float* plane_x = spot + kPlane;
    float* plane_y = plane_x + kPlane;
    const float target_x = 2.0f * x - 1.0f;
    const float target_y = 2.0f * y - 1.0f;
    for (int r = 0; r < kCropRows; ++r) {
      const float yc = (static_cast<float>(r) + 0.5f) / static_cast<float>(kCropRows);
      // Vertical distance in crop widths, so the spot is round in pixels on the 2:1 crop.
      const float dy = (yc - y) * 0.5f;
      for (int c = 0; c < kCropCols; ++c) {
        const float xc = (static_cast<float>(c) + 0.5f) / static_cast<float>(kCropCols);
        const float dx = xc - x;
        const std::size_t at = static_cast<std::size_t>(r) * kCropCols + static_cast<std::size_t>(c);
        spot[at] = std::exp((dx * dx + dy * dy) / kSpotDivisor);
        plane_x[at] = target_x;
        plane_y[at] = target_y;
      }
    }
  }
  return map;
}

Tensor gaze_target_map(std::span<const float> points) {
  const auto n = static_cast<int64_t>(points.size() / 2);
  return from_floats(gaze_target_values(points), {n, 3, kCropRows, kCropCols});
}

}  // namespace vz::eyetrain
