#pragma once
// A frame target of the CPU renderer with the rectangle of texels a pass may have left other than
// zero. A pass zeroes what an earlier frame left outside its own rectangle, so the rest of the
// target stays zero, as a cleared GPU attachment does, without clearing every texel every frame.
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

  // Before a pass that writes every texel of next: zeroes what lies outside it. With
  // covers_all false the pass writes only some texels of next, which is zeroed as well.
  void begin(const Rect& next, bool covers_all = true) {
    if (!covers_all) zero(next);
    if (written != next) zero(written);
    written = next;
  }

  void zero(const Rect& r) {
    if (is_empty(r)) return;
    for (uint32_t y = r[1]; y < r[1] + r[3]; ++y)
      std::memset(image.row(y) + std::size_t(r[0]) * 4, 0, std::size_t(r[2]) * 16);
  }
};

}  // namespace vz::graph::cpu
