#include "vz/engine/coach.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vz::engine {
namespace {

constexpr float kDegreesPerRadian = 57.29578f;

// A sample coordinate: centre of cell `index` of `n`, then clamped to [0, limit - 1] and truncated.
uint64_t sample_at(float from, float to, uint32_t index, uint32_t n, uint64_t limit) {
  float v = from + (to - from) * (static_cast<float>(index) + 0.5f) / static_cast<float>(n);
  if (!(v >= 0.0f)) v = 0.0f;  // negative, or not a number
  const float last = static_cast<float>(limit - 1);
  if (v > last) return limit - 1;
  return std::min(static_cast<uint64_t>(v), limit - 1);
}

}  // namespace

float mean_luma(const Frame& frame, uint32_t n, float x0, float y0, float x1, float y1) {
  if (n == 0 || !is_readable(frame)) return 0.0f;
  float sum = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t y = sample_at(y0, y1, i, n, frame.height);
    for (uint32_t j = 0; j < n; ++j) {
      const uint64_t x = sample_at(x0, x1, j, n, frame.width);
      const uint8_t* p = frame.pixels.data() + (y * frame.width + x) * frame.channels;
      sum += (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) / 255.0f;
    }
  }
  return sum / static_cast<float>(static_cast<uint64_t>(n) * n);
}

HeadPose head_pose(const FaceLandmarks& lm) {
  HeadPose pose;
  if (lm.points.size() < kLandmarkValues) return pose;
  const float r = std::atan2(lm.y(263) - lm.y(33), lm.x(263) - lm.x(33));
  const float c = std::cos(r), s = std::sin(r);
  const float mx = (lm.x(33) + lm.x(263)) / 2, my = (lm.y(33) + lm.y(263)) / 2;
  auto along = [&](size_t i) { return c * (lm.x(i) - mx) + s * (lm.y(i) - my); };
  auto across = [&](size_t i) { return c * (lm.y(i) - my) - s * (lm.x(i) - mx); };

  const float nose = along(1), a = along(234), b = along(454);
  const float left = nose - std::min(a, b);
  const float right = std::max(a, b) - nose;
  if (left + right > 0.001f) pose.yaw = std::atan(((left - right) / (left + right)) / 1.15f) * kDegreesPerRadian;

  const float h = across(1) - across(10);
  const float f = across(152) - across(1);
  if (h + f > 0.001f) pose.pitch = -std::atan((((h - f) / (h + f)) - 0.16f) / 0.55f) * kDegreesPerRadian;

  pose.roll = r * kDegreesPerRadian;
  return pose;
}

HeadSmoother::Output HeadSmoother::update(const std::optional<std::array<double, 3>>& measurement, double time_ms) {
  if (!measurement) return output;
  if (has_last_time && time_ms - last_time > gap) mode = kReset;
  last_time = time_ms;
  has_last_time = true;

  const std::array<double, 3>& m = *measurement;
  std::array<double, 3> estimate = m;
  if (mode == kReset) {
    rate = 30;
    min_cutoff = 1.0;
    beta = 0.7;
    scale.fill(0.005 * m[2]);
    derivative.fill(0.0);
  } else {
    constexpr double kTwoPi = 2 * std::numbers::pi;
    for (int k = 0; k < 3; ++k) {
      const double ad = 1.0 / (1.0 + rate / kTwoPi);
      derivative[k] = ad * (m[k] - previous[k]) + (1.0 - ad) * derivative[k];
      const double cutoff = min_cutoff + beta * std::fabs(derivative[k]) / std::max(scale[k], 1e-9);
      const double a = 1.0 / (1.0 + rate / (kTwoPi * cutoff));
      estimate[k] = a * m[k] + (1.0 - a) * previous[k];
    }
  }
  mode = kRunning;
  previous = estimate;
  output = Output{true, estimate[0], estimate[1], estimate[2]};
  return output;
}

}  // namespace vz::engine
