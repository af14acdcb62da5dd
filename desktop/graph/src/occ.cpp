#include "vz/graph/occ.h"

#include <algorithm>
#include <cmath>

namespace vz::graph {
namespace {

float cell(const std::vector<float>& grid, uint32_t side, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= side || y >= side) return 0.0f;
  return grid[static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x)];
}

float bilinear(const std::vector<float>& grid, uint32_t side, float u, float v) {
  if (!(std::abs(u) < 1e9f) || !(std::abs(v) < 1e9f)) return 0.0f;
  const float fu = std::floor(u), fv = std::floor(v);
  const int64_t i = static_cast<int64_t>(fu), j = static_cast<int64_t>(fv);
  const float tu = u - fu, tv = v - fv;
  return (1 - tu) * (1 - tv) * cell(grid, side, i, j) + tu * (1 - tv) * cell(grid, side, i + 1, j) +
         (1 - tu) * tv * cell(grid, side, i, j + 1) + tu * tv * cell(grid, side, i + 1, j + 1);
}

// Running maximum over the window [i - reach, i + reach] of n values spaced by stride, with a
// monotonic queue: every value enters and leaves the queue once.
void running_max(const float* in, float* out, std::size_t n, std::size_t stride, int64_t reach,
                 std::vector<std::size_t>& queue) {
  queue.clear();
  std::size_t head = 0;
  std::size_t next = 0;   // next index to enter the window
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t last = static_cast<std::size_t>(std::min<int64_t>(int64_t(i) + reach, int64_t(n) - 1));
    for (; next <= last; ++next) {
      const float v = in[next * stride];
      while (queue.size() > head && in[queue.back() * stride] <= v) queue.pop_back();
      queue.push_back(next);
    }
    const int64_t first = int64_t(i) - reach;
    while (int64_t(queue[head]) < first) ++head;
    out[i * stride] = in[queue[head] * stride];
  }
}

}  // namespace

void box_blur(std::span<float> grid, uint32_t side, int b, std::vector<float>& scratch) {
  const std::size_t n = side;
  scratch.resize(n * n);
  if (n == 0 || grid.size() < n * n) return;
  const float inv = 1.0f / static_cast<float>(2 * b + 1);
  auto pass = [&](const float* in, float* out, std::size_t line_step, std::size_t cell_step) {
    for (std::size_t line = 0; line < n; ++line) {
      const float* src = in + line * line_step;
      float* dst = out + line * line_step;
      // Sliding window sum; cells outside count as 0.
      double sum = 0;
      for (int64_t k = 0; k <= std::min<int64_t>(b, int64_t(n) - 1); ++k) sum += src[k * cell_step];
      for (std::size_t i = 0; i < n; ++i) {
        dst[i * cell_step] = static_cast<float>(sum) * inv;
        const int64_t enter = int64_t(i) + b + 1, leave = int64_t(i) - b;
        if (enter < int64_t(n)) sum += src[enter * cell_step];
        if (leave >= 0) sum -= src[leave * cell_step];
      }
    }
  };
  pass(grid.data(), scratch.data(), n, 1);
  pass(scratch.data(), grid.data(), 1, n);
}

void update_occluder(OccluderHistory& h, const OccluderMask* mask, bool has_landmarks, float dt) {
  const bool present = mask != nullptr;
  const bool valid = present && mask->bytes != nullptr && mask->side > 0 &&
                     mask->length == std::size_t(mask->side) * mask->side;
  if (!valid) {
    if (present || has_landmarks) h.set = false;
    return;
  }
  const uint32_t side = mask->side;
  const float decay = std::exp(-std::max(dt, 0.0f) / 180.0f);
  h.next.resize(std::size_t(side) * side);
  // A degenerate old square would divide by zero: its width and height count as at least 1.
  const float old_w = std::max(h.x1 - h.x0, 1.0f), old_h = std::max(h.y1 - h.y0, 1.0f);
  const float new_w = mask->x1 - mask->x0, new_h = mask->y1 - mask->y0;
  for (uint32_t y = 0; y < side; ++y) {
    const float cw = h.set ? -0.5f + float(h.side) * ((mask->y0 + new_h * (float(y) + 0.5f) / float(side)) - h.y0) / old_h
                           : 0.0f;
    for (uint32_t x = 0; x < side; ++x) {
      const std::size_t i = std::size_t(y) * side + x;
      const float v = static_cast<float>(mask->bytes[i]) / 255.0f;
      float out = v;
      if (h.set) {
        const float cu = -0.5f + float(h.side) * ((mask->x0 + new_w * (float(x) + 0.5f) / float(side)) - h.x0) / old_w;
        const float old = bilinear(h.grid, h.side, cu, cw);
        out = v >= old ? v : old + (1.0f - decay) * (v - old);
      }
      h.next[i] = out;
    }
  }
  std::swap(h.grid, h.next);
  h.side = side;
  h.x0 = mask->x0;
  h.y0 = mask->y0;
  h.x1 = mask->x1;
  h.y1 = mask->y1;
  h.set = true;
}

Widening widening_for(float margin_px, uint32_t side, float square_width) {
  Widening w;
  const double cells = std::ceil(double(margin_px) * side / std::max(double(square_width), 1.0));
  // A margin wider than the square dilates no further than the whole square.
  w.cells = std::isfinite(cells) ? static_cast<int64_t>(std::clamp(cells, 0.0, 4.0 * side + 4)) : 4 * int64_t(side) + 4;
  w.blur = static_cast<int>(std::max<int64_t>((w.cells + 1) / 2, 3));
  w.reach = w.cells + 1 + 2 * int64_t(w.blur);
  return w;
}

bool pack_occluder(OccluderHistory& h, bool warp_on, float margin_px, Uniforms& u) {
  if (!h.set) return false;
  const std::size_t n = std::size_t(h.side) * h.side;
  if (!std::any_of(h.grid.begin(), h.grid.begin() + n, [](float v) { return v > 1.0f / 255.0f; })) return false;
  const bool widen = warp_on && margin_px > 0.0f;
  if (widen) {
    const Widening wd = widening_for(margin_px, h.side, h.x1 - h.x0);
    h.wide.resize(n);
    h.wide_scratch.resize(n);
    std::vector<std::size_t>& q = h.queue;
    for (uint32_t y = 0; y < h.side; ++y) {
      running_max(h.grid.data() + std::size_t(y) * h.side, h.wide_scratch.data() + std::size_t(y) * h.side, h.side, 1,
                  wd.reach, q);
    }
    for (uint32_t x = 0; x < h.side; ++x) {
      running_max(h.wide_scratch.data() + x, h.wide.data() + x, h.side, h.side, wd.reach, q);
    }
    box_blur(h.wide, h.side, wd.blur, h.blur_scratch);
    box_blur(h.wide, h.side, wd.blur, h.blur_scratch);
  }
  h.packed.resize(n * 4);
  auto byte = [](float v) {
    const float b = std::trunc(0.5f + 255.0f * std::clamp(v, 0.0f, 1.0f));
    return static_cast<uint8_t>(std::min(b, 255.0f));
  };
  for (std::size_t i = 0; i < n; ++i) {
    h.packed[4 * i] = byte(h.grid[i]);
    h.packed[4 * i + 1] = widen ? byte(h.wide[i]) : 0;
    h.packed[4 * i + 2] = 0;
    h.packed[4 * i + 3] = 255;
  }
  u.occ = {h.x0, h.y0, 1.0f / std::max(h.x1 - h.x0, 1.0f), 1.0f / std::max(h.y1 - h.y0, 1.0f)};
  u.occ2 = {1, 0, 0, 0};
  return true;
}

}  // namespace vz::graph
