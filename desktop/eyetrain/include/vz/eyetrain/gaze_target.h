#pragma once
// The gaze target map: three planes per eye crop that tell the eye network where the iris is to
// appear. Plane 0 is a round Gaussian spot of value 1 at the target (standard deviation 6.4 pixels),
// planes 1 and 2 hold the target's x and y mapped to -1..1. Crops are 128 columns by 64 rows; points
// are in crop units (0..1 across and down; points off the crop are allowed).
#include <span>
#include <vector>

#include "vz/eyetrain/eye_samples.h"
#include "vz/eyetrain/tensor.h"

namespace vz::eyetrain {

// The crop's size as the network's loops count it.
inline constexpr int kCropRows = static_cast<int>(kCropHeight);
inline constexpr int kCropCols = static_cast<int>(kCropWidth);

// The map for the flat point list x0, y0, x1, y1, ... as host floats [n, 3, 64, 128], n being half
// the list's length rounded down.
[[nodiscard]] std::vector<float> gaze_target_values(std::span<const float> points);
// The same map as one tensor, uploaded in one piece.
[[nodiscard]] Tensor gaze_target_map(std::span<const float> points);

}  // namespace vz::eyetrain
