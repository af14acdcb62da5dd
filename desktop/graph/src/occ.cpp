#include "vz/graph/occ.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vz::graph {
namespace {

using Taps = OccluderHistory::Taps;

// Bilinear taps along one axis of the old grid for each new cell: the two old cells, as indices into
// the old grid padded with a border of zeros (index 0 and old side + 1) so that cells outside the
// old grid read 0 without a test per cell, and the weight of the second.
void taps_for(Taps& t, uint32_t side, float new_lo, float new_span, float old_lo, float old_span, uint32_t old_side) {
  t.first.resize(side);
  t.second.resize(side);
  t.weight.resize(side);
  const int64_t border = int64_t(old_side) + 1;
  for (uint32_t k = 0; k < side; ++k) {
    const float c = -0.5f +
                    float(old_side) * ((new_lo + new_span * (float(k) + 0.5f) / float(side)) - old_lo) / old_span;
    if (!(std::abs(c) < 1e9f)) {  // far outside, or not a number
      t.first[k] = t.second[k] = 0;
      t.weight[k] = 0;
      continue;
    }
    const float f = std::floor(c);
    const int64_t i = static_cast<int64_t>(f);
    t.first[k] = static_cast<uint32_t>(std::clamp<int64_t>(i + 1, 0, border));
    t.second[k] = static_cast<uint32_t>(std::clamp<int64_t>(i + 2, 0, border));
    t.weight[k] = c - f;
  }
}

// Running maximum down the columns over windows of 2 reach + 1 cells (cells outside count as 0,
// which changes nothing as every value is >= 0), by block prefix and suffix maxima: O(1) per cell
// whatever the reach, and every inner loop runs along a row.
void dilate_columns(const float* in, float* out, std::size_t n, int64_t reach, std::vector<float>& prefix,
                    std::vector<float>& suffix) {
  const std::size_t r = std::size_t(std::min<int64_t>(reach, int64_t(n)));
  const std::size_t w = 2 * r + 1, padded = n + 2 * r;
  prefix.resize(padded * n);
  suffix.resize(padded * n);
  for (std::size_t p = 0; p < padded; ++p) {
    float* dst = &prefix[p * n];
    const bool inside = p >= r && p < n + r;
    const float* src = inside ? in + (p - r) * n : nullptr;
    if (p % w == 0) {
      for (std::size_t x = 0; x < n; ++x) dst[x] = inside ? src[x] : 0.0f;
    } else {
      const float* prev = &prefix[(p - 1) * n];
      for (std::size_t x = 0; x < n; ++x) dst[x] = inside ? std::max(prev[x], src[x]) : prev[x];
    }
  }
  for (std::size_t p = padded; p-- > 0;) {
    float* dst = &suffix[p * n];
    const bool inside = p >= r && p < n + r;
    const float* src = inside ? in + (p - r) * n : nullptr;
    if (p % w == w - 1 || p == padded - 1) {
      for (std::size_t x = 0; x < n; ++x) dst[x] = inside ? src[x] : 0.0f;
    } else {
      const float* next = &suffix[(p + 1) * n];
      for (std::size_t x = 0; x < n; ++x) dst[x] = inside ? std::max(next[x], src[x]) : next[x];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const float* a = &suffix[i * n];
    const float* b = &prefix[(i + w - 1) * n];
    float* dst = out + i * n;
    for (std::size_t x = 0; x < n; ++x) dst[x] = std::max(a[x], b[x]);
  }
}

}  // namespace

namespace {

void transpose(const float* in, float* out, std::size_t n) {
  std::size_t done = 0;
#if defined(__SSE2__)
  // 4 x 4 tiles in registers: the strided side is written a whole vector at a time.
  done = n - n % 4;
  for (std::size_t y = 0; y < done; y += 4) {
    for (std::size_t x = 0; x < done; x += 4) {
      __m128 r0 = _mm_loadu_ps(in + y * n + x), r1 = _mm_loadu_ps(in + (y + 1) * n + x);
      __m128 r2 = _mm_loadu_ps(in + (y + 2) * n + x), r3 = _mm_loadu_ps(in + (y + 3) * n + x);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      _mm_storeu_ps(out + x * n + y, r0);
      _mm_storeu_ps(out + (x + 1) * n + y, r1);
      _mm_storeu_ps(out + (x + 2) * n + y, r2);
      _mm_storeu_ps(out + (x + 3) * n + y, r3);
    }
  }
#endif
  for (std::size_t y = 0; y < n; ++y) {
    for (std::size_t x = (y < done ? done : 0); x < n; ++x) out[x * n + y] = in[y * n + x];
  }
}

// Box window sums down the columns of in, written to out; every inner loop runs along a row.
void column_box(const float* in, float* out, std::size_t n, int b, float inv, std::vector<double>& sums) {
  const int64_t reach = std::min<int64_t>(b, int64_t(n) - 1);
  sums.assign(2 * n, 0.0);
  double* sum = sums.data();
  // A row of zeros stands in for the rows beyond the edges (adding 0 changes no sum).
  thread_local std::vector<float> zeros;
  zeros.assign(n, 0.0f);
  for (int64_t k = 0; k <= reach; ++k) {
    const float* row = in + std::size_t(k) * n;
    for (std::size_t x = 0; x < n; ++x) sum[x] += row[x];
  }
  for (std::size_t y = 0; y < n; ++y) {
    float* dst = out + y * n;
    const int64_t enter = int64_t(y) + b + 1, leave = int64_t(y) - b;
    const float* add = enter < int64_t(n) ? in + std::size_t(enter) * n : zeros.data();
    const float* sub = leave >= 0 ? in + std::size_t(leave) * n : zeros.data();
    for (std::size_t x = 0; x < n; ++x) {
      double v = sum[x];
      dst[x] = static_cast<float>(v) * inv;
      v += add[x];
      v -= sub[x];
      sum[x] = v;
    }
  }
}

}  // namespace

void box_blur(std::span<float> grid, uint32_t side, int b, std::vector<float>& scratch) {
  const std::size_t n = side;
  scratch.resize(n * n);
  if (n == 0 || grid.size() < n * n || b < 0) return;
  const float inv = 1.0f / static_cast<float>(2 * b + 1);
  thread_local std::vector<double> sums;
  // The horizontal pass runs down the columns of the transposed grid, so that both passes sweep
  // whole rows; each window sum still adds and drops cells in the same order.
  transpose(grid.data(), scratch.data(), n);
  column_box(scratch.data(), grid.data(), n, b, inv, sums);
  transpose(grid.data(), scratch.data(), n);
  column_box(scratch.data(), grid.data(), n, b, inv, sums);
}

void update_occluder(OccluderHistory& h, const OccluderMask* mask, bool has_landmarks, float dt) {
  static const std::array<float, 256> kByteValue = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
    return t;
  }();
  const bool present = mask != nullptr;
  const bool valid = present && mask->bytes != nullptr && mask->side > 0 &&
                     mask->length == std::size_t(mask->side) * mask->side;
  if (!valid) {
    if (present || has_landmarks) h.set = false;
    return;
  }
  const uint32_t side = mask->side;
  const float decay = std::exp(-std::max(dt, 0.0f) / 180.0f);
  h.next.resize(std::size_t(side) * side);
  // A degenerate old square would divide by zero: its width and height count as at least 1.
  const float old_w = std::max(h.x1 - h.x0, 1.0f), old_h = std::max(h.y1 - h.y0, 1.0f);
  const float new_w = mask->x1 - mask->x0, new_h = mask->y1 - mask->y0;
  if (h.set) {
    taps_for(h.taps_x, side, mask->x0, new_w, h.x0, old_w, h.side);
    taps_for(h.taps_y, side, mask->y0, new_h, h.y0, old_h, h.side);
    const std::size_t ps = std::size_t(h.side) + 2;
    h.padded.assign(ps * ps, 0.0f);
    h.row_blend.resize(ps);
    for (uint32_t y = 0; y < h.side; ++y) {
      std::copy_n(&h.grid[std::size_t(y) * h.side], h.side, &h.padded[(y + 1) * ps + 1]);
    }
  }
  const std::size_t ps = std::size_t(h.side) + 2;
  for (uint32_t y = 0; y < side; ++y) {
    const uint8_t* bytes = mask->bytes + std::size_t(y) * side;
    float* dst = &h.next[std::size_t(y) * side];
    if (!h.set) {
      for (uint32_t x = 0; x < side; ++x) dst[x] = kByteValue[bytes[x]];
      continue;
    }
    // Bilinear is separable: blend the two old rows once, then pick along the row.
    const float* row0 = &h.padded[h.taps_y.first[y] * ps];
    const float* row1 = &h.padded[h.taps_y.second[y] * ps];
    const float tv = h.taps_y.weight[y];
    float* blend = h.row_blend.data();
    for (std::size_t k = 0; k < ps; ++k) blend[k] = (1 - tv) * row0[k] + tv * row1[k];
    for (uint32_t x = 0; x < side; ++x) {
      const float v = kByteValue[bytes[x]];
      const float tu = h.taps_x.weight[x];
      const float old = (1 - tu) * blend[h.taps_x.first[x]] + tu * blend[h.taps_x.second[x]];
      dst[x] = v >= old ? v : old + (1.0f - decay) * (v - old);
    }
  }
  std::swap(h.grid, h.next);
  h.side = side;
  h.x0 = mask->x0;
  h.y0 = mask->y0;
  h.x1 = mask->x1;
  h.y1 = mask->y1;
  h.set = true;
}

Widening widening_for(float margin_px, uint32_t side, float square_width) {
  Widening w;
  const double cells = std::ceil(double(margin_px) * side / std::max(double(square_width), 1.0));
  // A margin wider than the square dilates no further than the whole square.
  w.cells = std::isfinite(cells) ? static_cast<int64_t>(std::clamp(cells, 0.0, 4.0 * side + 4)) : 4 * int64_t(side) + 4;
  w.blur = static_cast<int>(std::max<int64_t>((w.cells + 1) / 2, 3));
  w.reach = w.cells + 1 + 2 * int64_t(w.blur);
  return w;
}

bool pack_occluder(OccluderHistory& h, bool warp_on, float margin_px, Uniforms& u) {
  if (!h.set) return false;
  const std::size_t n = std::size_t(h.side) * h.side;
  if (!std::any_of(h.grid.begin(), h.grid.begin() + n, [](float v) { return v > 1.0f / 255.0f; })) return false;
  const bool widen = warp_on && margin_px > 0.0f;
  if (widen) {
    const Widening wd = widening_for(margin_px, h.side, h.x1 - h.x0);
    h.wide.resize(n);
    h.wide_scratch.resize(n);
    // Dilation, then two box blurs. Both are separable, so the work runs as column passes
    // (contiguous, vectorised) with two transposes: vertical dilation; transposed, the horizontal
    // dilation and blurs; transposed back, the vertical blurs.
    const std::size_t side = h.side;
    const float inv = 1.0f / static_cast<float>(2 * wd.blur + 1);
    dilate_columns(h.grid.data(), h.wide.data(), side, wd.reach, h.prefix, h.suffix);
    transpose(h.wide.data(), h.wide_scratch.data(), side);
    dilate_columns(h.wide_scratch.data(), h.wide.data(), side, wd.reach, h.prefix, h.suffix);
    column_box(h.wide.data(), h.wide_scratch.data(), side, wd.blur, inv, h.sums);
    column_box(h.wide_scratch.data(), h.wide.data(), side, wd.blur, inv, h.sums);
    transpose(h.wide.data(), h.wide_scratch.data(), side);
    column_box(h.wide_scratch.data(), h.wide.data(), side, wd.blur, inv, h.sums);
    column_box(h.wide.data(), h.wide_scratch.data(), side, wd.blur, inv, h.sums);  // the result
  }
  h.packed.resize(n * 4);
  auto byte = [](float v) {
    float c = v > 0.0f ? v : 0.0f;  // NaN reads as 0
    c = c < 1.0f ? c : 1.0f;
    return static_cast<uint32_t>(static_cast<int>(0.5f + 255.0f * c));  // at most 255
  };
  uint8_t* out = h.packed.data();
  const float* grid = h.grid.data();
  const float* wide = h.wide_scratch.data();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Four cells at a time; max(v, 0) turns NaN into 0 as the scalar form does.
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), k255 = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
  auto bytes4 = [&](const float* v) {
    const __m128 c = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(v), zero), one);
    return _mm_cvttps_epi32(_mm_add_ps(half, _mm_mul_ps(k255, c)));
  };
  const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
  for (; i + 4 <= n; i += 4) {
    __m128i word = _mm_or_si128(bytes4(grid + i), alpha);
    if (widen) word = _mm_or_si128(word, _mm_slli_epi32(bytes4(wide + i), 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), word);
  }
#endif
  for (; i < n; ++i) {
    const uint32_t g = widen ? byte(wide[i]) : 0u;
    const uint32_t word = uint32_t(byte(grid[i])) | g << 8 | 0xff000000u;  // R, G, B 0, A 255
    std::memcpy(out + 4 * i, &word, 4);
  }
  u.occ = {h.x0, h.y0, 1.0f / std::max(h.x1 - h.x0, 1.0f), 1.0f / std::max(h.y1 - h.y0, 1.0f)};
  u.occ2 = {1, 0, 0, 0};
  return true;
}

}  // namespace vz::graph
