#pragma once
// A frame target of the CPU renderer with the rectangle of texels a pass may have left other than
// zero. A pass zeroes what an earlier frame left outside its own rectangle, so the rest of the
// target stays zero, as a cleared GPU attachment does, without clearing every texel every frame.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "cpu/image.h"

namespace vz::graph::cpu {

using Rect = std::array<uint32_t, 4>;  // x, y, width, height

inline bool is_empty(const Rect& r) { return r[2] == 0 || r[3] == 0; }

struct Target {
  Image image;
  Rect written{0, 0, 0, 0};

  // A zeroed target of this size (kept as it is when the size is the same).
  void ensure(uint32_t w, uint32_t h) {
    if (image.w == w && image.h == h) return;
    image.resize(w, h);
    std::memset(image.rgba.data(), 0, image.rgba.size() * sizeof(float));
    written = {0, 0, 0, 0};
  }

  // Before a pass that writes inside next alone: zeroes what an earlier frame left outside it. A
  // pass that writes only some texels of next zeroes the rest of next itself, a piece's rows at a
  // time with clear_rows, on the thread that draws them.
  void begin(const Rect& next) {
    zero_outside(written, next);
    written = next;
  }

  // Rows [y0, y1) of the written rectangle, zeroed.
  void clear_rows(uint32_t y0, uint32_t y1) {
    y0 = std::max(y0, written[1]);
    y1 = std::min(y1, written[1] + written[3]);
    if (y1 > y0) zero({written[0], y0, written[2], y1 - y0});
  }

  // The texels of r that lie outside keep, zeroed.
  void zero_outside(const Rect& r, const Rect& keep) {
    if (is_empty(keep)) {
      zero(r);
      return;
    }
    const uint32_t kx0 = keep[0], kx1 = keep[0] + keep[2], ky0 = keep[1], ky1 = keep[1] + keep[3];
    for (uint32_t y = r[1]; y < r[1] + r[3]; ++y) {
      float* row = image.row(y);
      const uint32_t x0 = r[0], x1 = r[0] + r[2];
      if (y < ky0 || y >= ky1) {
        std::memset(row + std::size_t(x0) * 4, 0, std::size_t(x1 - x0) * 16);
        continue;
      }
      if (x0 < kx0) std::memset(row + std::size_t(x0) * 4, 0, std::size_t(std::min(x1, kx0) - x0) * 16);
      if (x1 > kx1) {
        const uint32_t from = std::max(x0, kx1);
        std::memset(row + std::size_t(from) * 4, 0, std::size_t(x1 - from) * 16);
      }
    }
  }

  void zero(const Rect& r) {
    if (is_empty(r)) return;
    for (uint32_t y = r[1]; y < r[1] + r[3]; ++y)
      std::memset(image.row(y) + std::size_t(r[0]) * 4, 0, std::size_t(r[2]) * 16);
  }
};

}  // namespace vz::graph::cpu
