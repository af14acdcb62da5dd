#pragma once
// The CPU renderer's innermost loops, vectorised for the processor the program runs on (chosen once,
// at the first call). Every pointer addresses plain float arrays; nothing here allocates.
#include <cstdint>

namespace vz::graph::cpu {

// out[i] = sum over t < taps of weights[t] * rows[t][i], for i < n. out may not overlap the rows.
void weighted_sum(float* out, const float* const* rows, const float* weights, uint32_t taps, uint32_t n);

// Clamps v[0..n) to 0..1, as an 8-bit target stores a value.
void clamp_unit(float* v, uint32_t n);

// Channels 0..2 of `count` RGBA texels from texel `first` of a row of w (edge texels repeated
// beyond it) into three planes of `count` floats, r at planes, g at planes + count, b after it.
void rgb_planes(const float* rgba_row, uint32_t w, int64_t first, uint32_t count, float* planes);

// out[x] = p[x] + (p[x + 1] - p[x]) * f for x < n: a row interpolated along x. p must hold n + 1.
void lerp_next(float* out, const float* p, float f, uint32_t n);

// RGBA texels (r[x], g[x], b[x], 1) for x < n.
void rgb1_texels(float* rgba, const float* r, const float* g, const float* b, uint32_t n);

// n RGBA texels of a target half the size of an 8-bit RGBA image, each the mean of the 2 x 2 pixels
// under it: top and bottom address the pixel pair of texel 0 in the two rows (2 n pixels each).
// Alpha 1; the channels as 0..1 (the sum of the four bytes over 4 x 255).
void half_of_bytes(const uint8_t* top, const uint8_t* bottom, float* out, uint32_t n);

// The same from a float RGBA image: ((a + b) / 2 + (c + d) / 2) / 2 per channel, alpha 1.
void half_of_floats(const float* top, const float* bottom, float* out, uint32_t n);

// Taps of the 9 x 9 bilateral for a band of output rows of n texels, channel-planar (r, g, b): tap
// (i, j) of output row y, texel x reads lerp(plane[c][i][top[9 y + j] * stride + x],
// plane[c][i][bottom[9 y + j] * stride + x], fy[j]), the planes' rows already interpolated along x.
// The texel itself is plane[c][4][centre[y] * stride + x]; spatial[9 j + i] is the spatial exponent;
// range_k the factor of the squared colour distance in the exponent (<= 0). The band is walked a
// column of one vector at a time, down its rows, so the rows the taps share stay in cache.
struct BilateralBand {
  const float* plane[3][9];
  uint32_t stride;
  uint32_t rows;
  const int32_t* top;
  const int32_t* bottom;
  const int32_t* centre;
  float fy[9];
  float spatial[81];
  float range_k;
  uint32_t n;     // texels, a multiple of 16: every array is read and written that far
  float* out[3];  // rows x n each
};
void bilateral_band(const BilateralBand& band);

}  // namespace vz::graph::cpu
