#pragma once
// The final pass's per-pixel reads on the CPU: bilinear taps of the float targets and of the 8-bit
// frame as the GPU's sampler takes them (texel centres at (i + 0.5) / size, clamped to the edge; a
// missing or empty target reads as zeros, as a cleared one does), the occluder square, the eye
// contact that redraws the irises from taps of the frame, and the colour table. Called by the
// final pass's workers at once: everything here only reads.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#include "cpu/image.h"
#include "vz/graph/render_types.h"

namespace vz::graph::cpu {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

namespace detail {
// The two texels a coordinate falls between along one axis, and the weight of the second.
struct Axis {
  uint32_t i0, i1;
  float f;
};
inline Axis axis(float t, uint32_t size) {
  // Bounded first (compare and select: a NaN fails the first test), so a NaN or a far coordinate
  // lands on an edge texel.
  float x = t * float(size) - 0.5f;
  x = x > -1.0f ? x : -1.0f;
  x = x < float(size) ? x : float(size);
  // floor by truncation (x is bounded), without the library call a baseline build makes of it
  int i = int(x);
  i -= float(i) > x ? 1 : 0;
  const float x0 = float(i);
  const int last = int(size) - 1;
  return {uint32_t(i < 0 ? 0 : (i > last ? last : i)), uint32_t(i + 1 > last ? last : (i + 1 < 0 ? 0 : i + 1)), x - x0};
}
}  // namespace detail

// Where a tap at texture coordinate (u, v) reads a w x h target; one place serves every target
// of that size.
struct TapAt {
  uint32_t w = 0, h = 0;
  detail::Axis x{}, y{};
};
inline TapAt tap_at(uint32_t w, uint32_t h, float u, float v) {
  if (w == 0 || h == 0) return {};
  return {w, h, detail::axis(u, w), detail::axis(v, h)};
}

// Bilinear tap of a float target at a place made for its size: the four channels of a texel
// blended at once.
inline Rgba tap(const Image* img, const TapAt& at) {
  if (!img || img->w == 0 || img->h == 0) return {};
  typedef float Texel __attribute__((vector_size(16)));
  auto load = [](const float* p) {
    Texel t;
    std::memcpy(&t, p, sizeof t);
    return t;
  };
  const float* r0 = img->row(at.y.i0);
  const float* r1 = img->row(at.y.i1);
  const Texel a = load(r0 + at.x.i0 * 4), b = load(r0 + at.x.i1 * 4);
  const Texel c = load(r1 + at.x.i0 * 4), d = load(r1 + at.x.i1 * 4);
  const Texel top = a + (b - a) * at.x.f;
  const Texel bottom = c + (d - c) * at.x.f;
  const Texel o = top + (bottom - top) * at.y.f;
  return {o[0], o[1], o[2], o[3]};
}

// Bilinear tap of a float target at texture coordinate (u, v).
inline Rgba tap(const Image* img, float u, float v) {
  if (!img || img->w == 0 || img->h == 0) return {};
  return tap(img, tap_at(img->w, img->h, u, v));
}

// A tap place for img: `shared` when img has its size, else one of its own.
inline TapAt tap_at(const Image* img, const TapAt& shared, float u, float v) {
  if (!img) return {};
  if (img->w == shared.w && img->h == shared.h) return shared;
  return tap_at(img->w, img->h, u, v);
}

// The 8-bit frame (w x h RGBA8) as a texture.
struct Frame {
  std::span<const uint8_t> px;
  uint32_t w = 0, h = 0;

  // Bilinear tap of the colour at texture coordinate (u, v), channels 0..1.
  Rgba tap(float u, float v) const {
    const detail::Axis ax = detail::axis(u, w), ay = detail::axis(v, h);
    const uint8_t* a = &px[(std::size_t(ay.i0) * w + ax.i0) * 4];
    const uint8_t* b = &px[(std::size_t(ay.i0) * w + ax.i1) * 4];
    const uint8_t* c = &px[(std::size_t(ay.i1) * w + ax.i0) * 4];
    const uint8_t* d = &px[(std::size_t(ay.i1) * w + ax.i1) * 4];
    float o[3];
    for (int k = 0; k < 3; ++k) {
      const float top = a[k] + (float(b[k]) - a[k]) * ax.f;
      const float bottom = c[k] + (float(d[k]) - c[k]) * ax.f;
      o[k] = (top + (bottom - top) * ay.f) * (1.0f / 255.0f);
    }
    return {o[0], o[1], o[2], 1.0f};
  }
};

// What covers the face at (x, y) source pixels: (itself, feathered); nothing outside the square.
inline std::array<float, 2> occ_at(const Image* occm, const Uniforms& u, float x, float y) {
  const float sx = (x - u.occ.x) * u.occ.z, sy = (y - u.occ.y) * u.occ.w;
  if (!(sx >= 0.0f && sy >= 0.0f && sx <= 1.0f && sy <= 1.0f)) return {0.0f, 0.0f};
  const Rgba m = tap(occm, sx, sy);
  return {m.r, m.g};
}

// Eye contact at warped position (qx, qy): c (sRGB) with each eye's iris redrawn where it shows
// looking into the camera; open is the eye-opening mask there.
void eye_contact(const Frame& src, const Image* ra, const Uniforms& u, float qx, float qy, float open, float c[3]);

// True when (qx, qy) is near enough an eye for eye_contact to change it.
inline bool near_an_eye(const Uniforms& u, float qx, float qy) {
  for (int e = 0; e < 2; ++e) {
    const Vec4& g = u.gaze[4 * e];
    const float dx = qx - g.x, dy = qy - g.y, r = 4.0f * g.z;
    if (g.w > 0.0f && !(dx * dx + dy * dy > r * r && r >= 0.0f)) return true;
  }
  return false;
}

// The colour table: to_lin of each 8-bit value.
const float* lin_of_byte();  // 256 entries

// The eyelid lines in canonical units, outer corner first, as the shader's constants carry them
// (four decimals): [0] the upper lid, [1] the lower one.
using LidCurve = std::array<std::array<float, 2>, 9>;
const std::array<LidCurve, 2>& lid_curves();

}  // namespace vz::graph::cpu
