#pragma once
// The CPU renderer's innermost loops, vectorised for the processor the program runs on (chosen once,
// at the first call). Every pointer addresses plain float arrays; nothing here allocates.
#include <cstdint>

namespace vz::graph::cpu {

// out[i] = sum over t < taps of weights[t] * rows[t][i], for i < n. out may not overlap the rows.
void weighted_sum(float* out, const float* const* rows, const float* weights, uint32_t taps, uint32_t n);

// Clamps v[0..n) to 0..1, as an 8-bit target stores a value.
void clamp_unit(float* v, uint32_t n);

// Taps of the 9 x 9 bilateral for one output row of n texels, channel-planar (r, g, b):
// tap (i, j) of output x reads lerp(top[j][c][i][x], bottom[j][c][i][x], fy[j]), so the rows
// handed in were already interpolated along x. centre[c][x] is the texel itself; spatial[9 j + i]
// the spatial exponent; range_k the factor of the squared colour distance in the exponent (<= 0).
struct BilateralRow {
  const float* top[9][3][9];
  const float* bottom[9][3][9];
  float fy[9];
  const float* centre[3];
  float spatial[81];
  float range_k;
  uint32_t n;       // texels, a multiple of 16: every array is read and written that far
  float* out[3];
};
void bilateral_row(const BilateralRow& row);

}  // namespace vz::graph::cpu
