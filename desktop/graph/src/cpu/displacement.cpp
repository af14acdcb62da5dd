#include "cpu/displacement.h"

#include <algorithm>
#include <cmath>

namespace vz::graph::cpu {

namespace {

float sstep(float e0, float e1, float v) {
  const float t = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

}  // namespace

void displacement_rows(const Image& blurred, Image& out, const GaussTaps& taps, std::span<const Op> ops, float frame_w,
                       float frame_h, const Rect& rect, uint32_t y0, uint32_t y1) {
  gaussian_rows(blurred, out, taps, BlurAxis::kColumns, rect, y0, y1, false);
  for (uint32_t y = y0; y < y1; ++y) {
    const float py = (y + 0.5f) / out.h * frame_h;
    float* t = out.row(y) + std::size_t(rect[0]) * 4;
    for (uint32_t i = rect[0]; i < rect[0] + rect[2]; ++i, t += 4) {
      const float px = (i + 0.5f) / out.w * frame_w;
      float dx = t[0], dy = t[1];
      for (const Op& op : ops) {
        if (op.kind == 1.0f) {
          const float d = std::sqrt((px - op.cx - op.push_x) * (px - op.cx - op.push_x) +
                                    (py - op.cy - op.push_y) * (py - op.cy - op.push_y)) /
                          op.radius;
          if (d < 1) {
            const float f = (1 - d * d) * (1 - d * d);
            dx -= op.push_x * f;
            dy -= op.push_y * f;
          }
        } else {
          const float rx = px - op.cx, ry = py - op.cy;
          const float w = 1 - sstep(op.radius, 1.8f * op.radius, std::sqrt(rx * rx + ry * ry));
          const float s = op.scale * w;
          dx -= rx * s / (1 + s);
          dy -= ry * s / (1 + s);
        }
      }
      t[0] = dx;
      t[1] = dy;
      t[2] = 0;
      t[3] = 1;
    }
  }
}

}  // namespace vz::graph::cpu
