#pragma once
// The 15-tap gaussian of the blur passes as a one-dimensional convolution: taps k * spacing texels
// apart (spacing max(1, sigma / 2.5)), each read bilinearly, folded into whole-texel offsets with
// their weights. Rows at a time, so a pass streams through rows that stay in cache.
#include <cstdint>
#include <vector>

#include "cpu/image.h"
#include "cpu/target.h"

namespace vz::graph::cpu {

struct GaussTaps {
  std::vector<int> offsets;    // texels, ascending
  std::vector<float> weights;  // summing to 1
  int reach = 0;               // the largest |offset|
};

// Taps for sigma (in texels; below 0.3 counts as 0.3, and a sigma that is not finite as well).
GaussTaps gaussian_taps(float sigma);

enum class BlurAxis { kRows, kColumns };

// Rows [y0, y1) of rect in out: the gaussian of in along the axis, edges clamped. unit_range
// stores as an 8-bit target does (0..1).
void gaussian_rows(const Image& in, Image& out, const GaussTaps& taps, BlurAxis axis, const Rect& rect, uint32_t y0,
                   uint32_t y1, bool unit_range);

}  // namespace vz::graph::cpu
