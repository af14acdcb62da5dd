#include "vz/graph/eyes.h"

#include <algorithm>
#include <cmath>

#include "vz/core/canonical_face_data.h"

namespace vz::graph {
namespace {

float dist(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }
float C(float t) { return std::clamp(t, 0.0f, 1.0f); }

float ring_radius(const Landmarks& lm, std::size_t centre) {
  float sum = 0;
  for (std::size_t i = 1; i <= 4; ++i) sum += dist(lm[centre + i], lm[centre]);
  return sum / 4.0f;
}

// Normal matrix of the 3D canonical points [X, Y, Z, 1]; constant.
const std::array<std::array<double, 4>, 4>& pose_normal_matrix() {
  static const std::array<std::array<double, 4>, 4> m = [] {
    std::array<std::array<double, 4>, 4> n{};
    for (const auto& p : core::kCanonicalPoints) {
      const double v[4] = {p[0], p[1], p[2], 1.0};
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) n[r][c] += v[r] * v[c];
    }
    return n;
  }();
  return m;
}

// Eyeball centre offset in pixels: the fit's depth direction times the eyeball depth.
Vec2 eyeball_offset(const Landmarks& lm) {
  std::array<double, 4> rx{}, ry{};
  for (std::size_t i = 0; i < kMeshPointCount; ++i) {
    const auto& p = core::kCanonicalPoints[i];
    const double v[4] = {p[0], p[1], p[2], 1.0};
    for (int r = 0; r < 4; ++r) {
      rx[r] += v[r] * lm[i].x;
      ry[r] += v[r] * lm[i].y;
    }
  }
  const auto fx = solve4(pose_normal_matrix(), rx);
  const auto fy = solve4(pose_normal_matrix(), ry);
  return {static_cast<float>(-0.5893252 * fx[2]), static_cast<float>(-0.5893252 * fy[2])};
}

EyeGeometry eye_geometry(const Landmarks& lm, std::size_t c1, std::size_t c2, std::size_t upper, std::size_t lower,
                         Vec2 offset) {
  EyeGeometry g;
  const Vec2 a = lm[c1], b = lm[c2];
  g.centre = {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f};
  const float wd = std::max(dist(a, b), 1.0f);
  g.axis = {(b.x - a.x) / wd, (b.y - a.y) / wd};
  if (g.axis.x < 0.0f) g.axis = {-g.axis.x, -g.axis.y};
  g.across = {g.axis.y, -g.axis.x};
  g.opening = dist(lm[lower], lm[upper]) / wd;
  g.iris_landmark = dist(lm[468], g.centre) < dist(lm[473], g.centre) ? 468 : 473;
  g.iris = lm[g.iris_landmark];
  g.raw_radius = ring_radius(lm, g.iris_landmark);
  g.size = 1.2f * std::max(g.raw_radius, 1.0f);
  g.origin = {g.centre.x + offset.x, g.centre.y + offset.y};
  return g;
}

}  // namespace

void eye_contact_geometry(const Landmarks& lm, float yaw, float dt, GazeState& state, EyeContactFrame& out) {
  const Vec2 o = eyeball_offset(lm);
  out.eyes[0] = eye_geometry(lm, 33, 133, 159, 145, o);
  out.eyes[1] = eye_geometry(lm, 263, 362, 386, 374, o);
  auto open = [](const EyeGeometry& g) { return smooth01(C((g.opening - 0.12f) / 0.08f)); };
  out.attention = std::min({1.0f - smooth01((yaw - 0.6f) / 0.3f), open(out.eyes[0]), open(out.eyes[1])});
  if (!state.offsets_set) {
    state.offset_a = lm[133].x > lm[33].x ? -0.16f : 0.16f;
    state.offset_b = lm[362].x > lm[263].x ? -0.16f : 0.16f;
    state.offsets_set = true;
  }
  float* offsets[2] = {&state.offset_a, &state.offset_b};
  for (std::size_t e = 0; e < 2; ++e) {
    EyeGeometry& g = out.eyes[e];
    float& offset = *offsets[e];
    if (out.attention > 0.5f) {
      const float measured = ((g.iris.x - g.origin.x) * g.axis.x + (g.iris.y - g.origin.y) * g.axis.y) / g.size;
      // A glance (far from the learnt rest) teaches nothing.
      if (std::abs(measured - offset) < 0.8f) offset += std::min(dt / 10000.0f, 1.0f) * (measured - offset);
    }
    const float r = g.size;
    g.target = {g.origin.x + offset * r * g.axis.x + 0.21f * r * g.across.x,
                g.origin.y + offset * r * g.axis.y + 0.21f * r * g.across.y};
    g.travel = 1.0f - smooth01((dist(g.target, g.iris) / r - 1.3f) / 0.7f);
  }
  out.target_strength = std::min({out.attention, out.eyes[0].travel, out.eyes[1].travel});
}

void move_eye_contact_fade(GazeState& state, float target, float dt) {
  const float step = dt / 90.0f;
  if (state.fade < target) {
    state.fade = std::min(state.fade + step, target);
  } else {
    state.fade = std::max(state.fade - step, target);
  }
}

DiscMean disc_mean(std::span<const uint8_t> pixels, uint32_t w, uint32_t h, Vec2 point, float radius) {
  DiscMean out;
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || w == 0 || h == 0) return out;
  const float rr = std::max(radius, 1.0f);
  const int64_t n = rr < 1e6f ? static_cast<int64_t>(rr) : 1000000;
  const int64_t px = static_cast<int64_t>(std::clamp(point.x, -1e9f, 1e9f));
  const int64_t py = static_cast<int64_t>(std::clamp(point.y, -1e9f, 1e9f));
  const int64_t x0 = std::max<int64_t>(px - n, 0), x1 = std::min<int64_t>(px + n, int64_t(w) - 1);
  const int64_t y0 = std::max<int64_t>(py - n, 0), y1 = std::min<int64_t>(py + n, int64_t(h) - 1);
  double sr = 0, sg = 0, sb = 0, count = 0;
  for (int64_t y = y0; y <= y1; ++y) {
    for (int64_t x = x0; x <= x1; ++x) {
      if ((x - px) * (x - px) + (y - py) * (y - py) > n * n) continue;
      const uint8_t* p = &pixels[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4];
      sr += p[0];
      sg += p[1];
      sb += p[2];
      count += 1;
    }
  }
  const double div = std::max(count, 1.0) * 255.0;
  out.rgb = {float(sr / div), float(sg / div), float(sb / div)};
  out.luma = 0.3f * out.rgb.x + 0.59f * out.rgb.y + 0.11f * out.rgb.z;
  return out;
}

void landmark_iris_uniforms(const Landmarks& lm, Uniforms& u) {
  u.iris_r = {lm[468].x, lm[468].y, ring_radius(lm, 468), 0};
  u.iris_l = {lm[473].x, lm[473].y, ring_radius(lm, 473), 0};
}

void eye_contact_uniforms(std::span<const uint8_t> pixels, uint32_t w, uint32_t h, const Landmarks& lm,
                          const EyeContactFrame& frame, float e, float eye_fade, float look_fade, Uniforms& u) {
  landmark_iris_uniforms(lm, u);
  const float s = e * smooth01(C(eye_fade)) * look_fade;
  for (std::size_t i = 0; i < 2; ++i) {
    const EyeGeometry& g = frame.eyes[i];
    const float r = g.size;
    const DiscMean iris = disc_mean(pixels, w, h, g.iris, 0.55f * r);
    const DiscMean w1 =
        disc_mean(pixels, w, h, {g.iris.x - 1.45f * r * g.axis.x, g.iris.y - 1.45f * r * g.axis.y}, 0.2f * r);
    const DiscMean w2 =
        disc_mean(pixels, w, h, {g.iris.x + 1.45f * r * g.axis.x, g.iris.y + 1.45f * r * g.axis.y}, 0.2f * r);
    const DiscMean& white = w1.luma > w2.luma ? w1 : w2;
    const Vec2 moved{g.iris.x + s * (g.target.x - g.iris.x), g.iris.y + s * (g.target.y - g.iris.y)};
    u.gaze[4 * i] = {g.iris.x, g.iris.y, r, s};
    u.gaze[4 * i + 1] = {moved.x, moved.y, g.axis.x, g.axis.y};
    u.gaze[4 * i + 2] = {iris.rgb.x, iris.rgb.y, iris.rgb.z, 0};
    u.gaze[4 * i + 3] = {white.rgb.x, white.rgb.y, white.rgb.z, 0};
    Vec4& field = dist(g.iris, lm[468]) < 1.0f ? u.iris_r : u.iris_l;
    field = {moved.x, moved.y, r, 0};
  }
}

}  // namespace vz::graph
