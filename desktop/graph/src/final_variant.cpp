#include "vz/graph/final_variant.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vz::graph {
namespace {

// Tested as the shader tests them ("> 0"), so a NaN leaves the stage in.
bool positive(float v) { return !(v <= 0.0f); }
bool nonzero(float v) { return !(v == 0.0f); }
bool any_nonzero(const Vec4& v) { return nonzero(v.x) || nonzero(v.y) || nonzero(v.z) || nonzero(v.w); }

}  // namespace

uint32_t final_stages(const Uniforms& u) {
  const std::array<bool, kFinalStageCount> on = {
      u.face.z > 0.5f && u.face.w > 0.5f,
      u.face.y > 0.5f,
      u.occ2.x > 0.5f,
      any_nonzero(u.retouch1) || any_nonzero(u.retouch2),
      positive(u.gaze[0].w) || positive(u.gaze[4].w),
      positive(u.smth.x) || positive(u.spots.y),
      positive(u.wrinkle1.x) || positive(u.wrinkle1.y) || positive(u.wrinkle1.z) || positive(u.wrinkle1.w) ||
          positive(u.wrinkle2.x) || positive(u.wrinkle2.y),
      nonzero(u.tone.x) || nonzero(u.tone.y) || nonzero(u.tone.z) || nonzero(u.retouch1.x) || nonzero(u.retouch1.z),
      nonzero(u.tone.w) || nonzero(u.retouch2.y),
      positive(u.spots.x),
      positive(u.contour.x),
      positive(u.contour.y),
      positive(u.contour.z),
      positive(u.blush.w),
      positive(u.blush2.x),
      positive(u.liner.y),
      positive(u.liner.w),
      positive(u.brows.w),
      positive(u.lens.w),
      positive(u.spots.w),
      positive(u.blush2.z),
      positive(u.spots.z),
      positive(u.lips.w) || positive(u.lips2.x),
      u.blush2.y > 0.5f,
  };
  uint32_t bits = 0;
  for (uint32_t i = 0; i < kFinalStageCount; ++i) bits |= on[i] ? 1u << i : 0u;
  // Without the face work the face stages never run: one variant serves every such frame.
  return (bits & (1u << kStageFace)) ? bits : outside_stages(bits);
}

float warp_reach(const RenderInput& in) {
  constexpr float kUnbounded = std::numeric_limits<float>::infinity();
  if (!in.warp_mesh) return 0.0f;
  // The mesh's offsets are rasterised and blurred with positive, normalised weights: never longer.
  float reach = 0.0f;
  for (const Vertex& v : *in.warp_mesh) reach = std::max(reach, std::hypot(v.a.x, v.a.y));
  const std::size_t n = std::min(in.ops.size(), kMaxGpuOps);
  for (std::size_t i = 0; i < n; ++i) {
    const Op& op = in.ops[i];
    if (!(op.radius > 0.0f) || !std::isfinite(op.radius)) return kUnbounded;
    if (op.kind == 1.0f) {
      reach += std::hypot(op.push_x, op.push_y);   // falloff at most 1
    } else {
      // A radial scale moves a pixel within 1.8 radii by at most its distance x |s / (1 + s)|.
      if (!(op.scale > -1.0f)) return kUnbounded;
      reach += 1.8f * op.radius * std::abs(op.scale / (1.0f + op.scale));
    }
  }
  if (!std::isfinite(reach)) return kUnbounded;
  // The field is stored at half precision; leave room for its rounding.
  return reach * 1.01f + 1.0f;
}

std::optional<std::array<uint32_t, 4>> face_area(const Uniforms& u, float reach, uint32_t w, uint32_t h) {
  const double x0 = double(u.bbox.x), y0 = double(u.bbox.y), x1 = double(u.bbox.z), y1 = double(u.bbox.w);
  const std::array<uint32_t, 4> whole = {0, 0, w, h};
  if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1) || std::isnan(reach)) return whole;
  if (x1 < x0 || y1 < y0) return std::nullopt;
  // Pixel i is centred on i + 0.5 and moves by at most reach: outside [lo, hi) it cannot land in the box.
  auto lo = [&](double v, uint32_t size) { return uint32_t(std::clamp(std::floor(v - reach) - 1.0, 0.0, double(size))); };
  auto hi = [&](double v, uint32_t size) { return uint32_t(std::clamp(std::ceil(v + reach) + 1.0, 0.0, double(size))); };
  const uint32_t left = lo(x0, w), top = lo(y0, h), right = hi(x1, w), bottom = hi(y1, h);
  if (right <= left || bottom <= top) return std::nullopt;
  return std::array<uint32_t, 4>{left, top, right - left, bottom - top};
}

}  // namespace vz::graph
