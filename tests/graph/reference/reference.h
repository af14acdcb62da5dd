#pragma once
// CPU reference of the renderer's passes, in double precision: exact bilinear sampling with clamp
// to the edge, the separable gaussian, the downsampler, the bilateral filter, the displacement ops
// and the whole-frame finish. Written from the pass definitions, independent of the shader code.
#include <array>
#include <cstdint>
#include <vector>

#include "vz/graph/gpu.h"
#include "vz/graph/render_types.h"

namespace vz::test_graph::reference {

struct Image {
  uint32_t w = 0;
  uint32_t h = 0;
  std::vector<double> rgba;  // w x h x 4
  std::array<double, 4> at(uint32_t x, uint32_t y) const;
};

using Px = std::array<double, 4>;
using Rgb = std::array<double, 3>;

// Colour helpers: the sRGB transfer both ways (encoding clamps to 0..1), the published Oklab
// transform of an sRGB colour and back, and smoothstep, which also falls when e0 > e1.
double to_lin(double c);
double to_srgb(double c);
Rgb lab_of(const Rgb& srgb);
Rgb srgb_of(const Rgb& lab);
double smooth(double e0, double e1, double v);
Image from_target(const graph::VulkanSink::Target& t);
Image from_rgba8(const std::vector<uint8_t>& px, uint32_t w, uint32_t h);

// Bilinear sample at texture coordinate (u, v), texel centres at (i + 0.5) / w, clamped to the edge.
Px sample(const Image& img, double u, double v);

// Output texel (i, j) of a w x h target through f(u, v) at the texel centre.
template <typename F>
Image run_pass(uint32_t w, uint32_t h, F&& f) {
  Image out{w, h, std::vector<double>(std::size_t(w) * h * 4)};
  for (uint32_t j = 0; j < h; ++j) {
    for (uint32_t i = 0; i < w; ++i) {
      const Px v = f((i + 0.5) / w, (j + 0.5) / h);
      for (int c = 0; c < 4; ++c) out.rgba[(std::size_t(j) * w + i) * 4 + c] = v[c];
    }
  }
  return out;
}

// The 15-tap gaussian with p = (step x, step y, sigma, spare).
Px gauss(const Image& img, double u, double v, const graph::Vec4& p);
Image blur(const Image& in, uint32_t w, uint32_t h, const graph::Vec4& p);
Image down(const Image& in, uint32_t w, uint32_t h);
// 9 x 9 bilateral with p = (texel x, texel y, step, range sigma).
Image bilat(const Image& in, uint32_t w, uint32_t h, const graph::Vec4& p);
// Vertical displacement blur plus the ops; frame_w/h are the full frame's size.
Image disp(const Image& in, uint32_t w, uint32_t h, const graph::Vec4& p, const std::vector<graph::Op>& ops,
           double frame_w, double frame_h);

// The whole-frame finish of one sRGB pixel c with the blurred g (no face).
std::array<double, 3> finish(const std::array<double, 3>& c, const std::array<double, 3>& g, const graph::Uniforms& u,
                             bool in_face = false, double skin = 0);

// Largest difference between neighbouring texels of a channel set: the error a sampler with a
// limited sub-texel precision can add, times 2^-bits.
double neighbour_step(const Image& img);

}  // namespace vz::test_graph::reference
