#include "vz/graph/anchors.h"

#include <algorithm>
#include <cmath>

namespace vz::graph {
namespace {

float sq(float v) { return v * v; }

float bump(float ax, float cx, float rx, float y, float cy, float ry) {
  return std::exp(-1.5f * (sq((ax - cx) / rx) + sq((y - cy) / ry)));
}

}  // namespace

Vec2 anchor_offset(const Anchor& anchor, float x, float y, float level) {
  const float g = 1.0f - smooth01((level - 0.86f) / 0.135f);
  if (g <= 0.0f) return {0, 0};
  const auto& w = anchor.weights;
  const float ax = std::abs(x);
  const float sx = x < 0.0f ? -1.0f : 1.0f;
  const float e0 = bump(ax, 3.16f, 1.75f, y, 2.63f, 0.95f);
  const float e1 = bump(ax, 1.45f, 1.35f, y, -1.15f, 1.1f);
  const float e2 = bump(ax, 2.35f, 1.4f, y, -4.34f, 1.0f);
  const float e3 = bump(ax, 0.7f, 1.2f, y, 1.8f, 1.8f);
  const float f = std::exp(-1.5f * (sq((ax - 3.4f) / 2.4f) + sq(y - 4.6f)));
  const float n = std::exp(-1.5f * (sq(x / 1.6f) + sq((y + 1.25f) / 1.3f)));
  const float c = std::exp(-1.5f * (sq(x / 3.2f) + sq((y + 4.27f) / 1.65f)));
  const float sa = smooth01(ax - 0.4f);
  const float sb = smooth01((ax - 0.2f) / 0.9f);
  const float sc = smooth01((ax - 0.1f) / 0.7f);
  const float dx = sx * (w[0] * e0 * sa + w[5] * e1 * sb + w[10] * e2 + w[6] * e3 * sc);
  const float dy = 1.3f * w[1] * (y - 2.63f) * e0 + 0.55f * w[2] * (ax - 3.16f) * e0 - 0.35f * w[8] * e0 +
                   f * (w[3] + w[4] * (1.0f - std::min(sq((ax - 3.3f) / 1.8f), 1.2f))) - w[7] * n + 0.45f * w[8] * c +
                   0.55f * w[9] * c * std::clamp(y + 4.27f, -1.1f, 1.1f);
  return {g * dx, g * dy};
}

}  // namespace vz::graph
