#pragma once
// Small measurements on a frame and its landmarks: brightness of a region, head pose from six
// landmarks, and the smoother that turns head-detector boxes into a steady head position. Pure
// computations on the caller's thread; only HeadSmoother keeps state.
#include <array>
#include <cstdint>
#include <optional>

#include "vz/engine/face_tracker.h"
#include "vz/engine/frame.h"

namespace vz::engine {

// Mean luma 0..1 of an n x n grid of samples at the cell centres of the rectangle (frame pixels),
// positions clamped into the frame. Coordinates that are not numbers count as 0. Gives 0 for n = 0 or
// a frame that fails is_readable().
float mean_luma(const Frame& frame, uint32_t n, float x0, float y0, float x1, float y1);

struct HeadPose {
  float yaw = 0, pitch = 0, roll = 0;  // degrees
};
// From landmarks 1, 10, 152, 33, 263, 234 and 454; yaw or pitch is 0 when its geometry is degenerate.
HeadPose head_pose(const FaceLandmarks& landmarks);

// A one-euro filter over (x, y, s) at a fixed rate of 30 per second. A pause longer than `gap` between
// two measurements restarts it; an update without a measurement changes nothing.
struct HeadSmoother {
  struct Output {
    bool valid = false;
    double x = 0, y = 0, s = 0;
  };
  static constexpr uint64_t kReset = 2;
  static constexpr uint64_t kRunning = 1;

  Output output;
  bool has_last_time = false;
  double last_time = 0;
  uint64_t mode = kReset;
  std::array<double, 3> previous{};
  double rate = 30;
  double min_cutoff = 1.0;
  double beta = 0.7;
  std::array<double, 3> scale{};
  std::array<double, 3> derivative{};
  double gap = 266.6666666666667;

  // `measurement` is (x, y, s), finite; `time_ms` on the caller's clock.
  Output update(const std::optional<std::array<double, 3>>& measurement, double time_ms);
};

}  // namespace vz::engine
