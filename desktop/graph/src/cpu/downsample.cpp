#include "cpu/downsample.h"

#include <algorithm>
#include <cmath>

#include "cpu/simd_kernels.h"

namespace vz::graph::cpu {

namespace {

// Where texel i of a target of out_size texels samples an image of in_size: the two texels and
// the weight of the second.
struct Tap {
  uint32_t a = 0;
  uint32_t b = 0;
  float f = 0;
};

Tap tap_of(uint32_t i, uint32_t out_size, uint32_t in_size) {
  const double x = (i + 0.5) * in_size / out_size - 0.5;
  const double x0 = std::floor(x);
  const int64_t last = int64_t(in_size) - 1;
  return {uint32_t(std::clamp<int64_t>(int64_t(x0), 0, last)), uint32_t(std::clamp<int64_t>(int64_t(x0) + 1, 0, last)),
          float(x - x0)};
}

// texel(x, y, c) reads the larger image as 0..1.
template <typename Texel>
void downsample(Texel texel, uint32_t w, uint32_t h, Image& out, const Rect& rect, uint32_t y0, uint32_t y1) {
  thread_local std::vector<Tap> columns;
  columns.resize(rect[2]);
  for (uint32_t i = 0; i < rect[2]; ++i) columns[i] = tap_of(rect[0] + i, out.w, w);
  for (uint32_t y = y0; y < y1; ++y) {
    const Tap row = tap_of(y, out.h, h);
    float* dst = out.row(y) + std::size_t(rect[0]) * 4;
    for (uint32_t i = 0; i < rect[2]; ++i, dst += 4) {
      const Tap& col = columns[i];
      for (int c = 0; c < 3; ++c) {
        const float top = texel(col.a, row.a, c) + (texel(col.b, row.a, c) - texel(col.a, row.a, c)) * col.f;
        const float bottom = texel(col.a, row.b, c) + (texel(col.b, row.b, c) - texel(col.a, row.b, c)) * col.f;
        dst[c] = top + (bottom - top) * row.f;
      }
      dst[3] = 1;
    }
  }
}

}  // namespace

void downsample_rows(std::span<const uint8_t> frame, uint32_t w, uint32_t h, Image& out, const Rect& rect, uint32_t y0,
                     uint32_t y1) {
  const uint8_t* px = frame.data();
  if (w == 2 * out.w && h == 2 * out.h) {
    // Every target texel centre falls on the shared corner of 2 x 2 source texels: their mean.
    for (uint32_t y = y0; y < y1; ++y) {
      const uint8_t* top = px + (std::size_t(2 * y) * w + 2 * rect[0]) * 4;
      half_of_bytes(top, top + std::size_t(w) * 4, out.row(y) + std::size_t(rect[0]) * 4, rect[2]);
    }
    return;
  }
  auto texel = [px, w](uint32_t x, uint32_t y, int c) { return px[(std::size_t(y) * w + x) * 4 + c] * (1.0f / 255); };
  downsample(texel, w, h, out, rect, y0, y1);
}

void downsample_rows(const Image& in, Image& out, const Rect& rect, uint32_t y0, uint32_t y1) {
  if (in.w == 2 * out.w && in.h == 2 * out.h) {
    for (uint32_t y = y0; y < y1; ++y) {
      half_of_floats(in.row(2 * y) + std::size_t(2 * rect[0]) * 4, in.row(2 * y + 1) + std::size_t(2 * rect[0]) * 4,
                     out.row(y) + std::size_t(rect[0]) * 4, rect[2]);
    }
    return;
  }
  auto texel = [&in](uint32_t x, uint32_t y, int c) { return in.row(y)[std::size_t(x) * 4 + c]; };
  downsample(texel, in.w, in.h, out, rect, y0, y1);
}

}  // namespace vz::graph::cpu
