#pragma once
// The CPU renderer's intermediate targets: four floats per texel (RGBA, 0..1), rows top to bottom,
// sampled as the GPU samples its textures (bilinear, texel centres at (i + 0.5) / w, clamped to the
// edge).
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vz::graph::cpu {

struct Image {
  uint32_t w = 0;
  uint32_t h = 0;
  std::vector<float> rgba;  // w x h x 4

  void resize(uint32_t width, uint32_t height) {
    w = width;
    h = height;
    rgba.resize(std::size_t(width) * height * 4);
  }
  float* row(uint32_t y) { return rgba.data() + std::size_t(y) * w * 4; }
  const float* row(uint32_t y) const { return rgba.data() + std::size_t(y) * w * 4; }
};

}  // namespace vz::graph::cpu
