#include "raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vz::media {

Rgb operator*(Rgb c, float s) { return {c.r * s, c.g * s, c.b * s}; }
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb mix(Rgb a, Rgb b, float t) { return a * (1 - t) + b * t; }

Raster::Raster(int width, int height, Rgb top, Rgb bottom)
    : width_(width),
      height_(height),
      colour_(static_cast<std::size_t>(width) * height),
      depth_(colour_.size(), -std::numeric_limits<float>::infinity()) {
  for (int y = 0; y < height; ++y) {
    const Rgb row = mix(top, bottom, static_cast<float>(y) / static_cast<float>(height - 1));
    std::fill_n(colour_.begin() + static_cast<std::ptrdiff_t>(y) * width, width, row);
  }
}

void Raster::fill_triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool write_depth) {
  const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  if (std::fabs(area) < 1e-6f) return;
  const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
  const int x1 = std::min(width_ - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
  const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
  const int y1 = std::min(height_ - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
  const float inv = 1.0f / area;
  for (int y = y0; y <= y1; ++y) {
    const float py = static_cast<float>(y) + 0.5f;
    for (int x = x0; x <= x1; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      const float wa = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) * inv;
      const float wb = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) * inv;
      const float wc = 1.0f - wa - wb;
      if (wa < 0 || wb < 0 || wc < 0) continue;
      const std::size_t i = static_cast<std::size_t>(y) * width_ + x;
      const float depth = wa * a.depth + wb * b.depth + wc * c.depth;
      if (depth <= depth_[i]) continue;
      if (write_depth) depth_[i] = depth;
      colour_[i] = a.colour * wa + b.colour * wb + c.colour * wc;
    }
  }
}

namespace {

// Shade of a rounded shape at relative distance d (0 centre, 1 rim) from its middle.
float rounded_shade(float d) { return 0.72f + 0.28f * std::sqrt(std::max(0.0f, 1.0f - d * d)); }

}  // namespace

void Raster::paint_ellipse(float cx, float cy, float rx, float ry, Rgb colour) {
  const int x0 = std::max(0, static_cast<int>(cx - rx));
  const int x1 = std::min(width_ - 1, static_cast<int>(cx + rx) + 1);
  const int y0 = std::max(0, static_cast<int>(cy - ry));
  const int y1 = std::min(height_ - 1, static_cast<int>(cy + ry) + 1);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const float dx = (static_cast<float>(x) + 0.5f - cx) / rx;
      const float dy = (static_cast<float>(y) + 0.5f - cy) / ry;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d > 1) continue;
      colour_[static_cast<std::size_t>(y) * width_ + x] = colour * rounded_shade(d);
    }
  }
}

void Raster::paint_capsule(float x0, float y0, float x1, float y1, float radius, Rgb colour) {
  const float dx = x1 - x0;
  const float dy = y1 - y0;
  const float length2 = std::max(1e-6f, dx * dx + dy * dy);
  const int bx0 = std::max(0, static_cast<int>(std::min(x0, x1) - radius));
  const int bx1 = std::min(width_ - 1, static_cast<int>(std::max(x0, x1) + radius) + 1);
  const int by0 = std::max(0, static_cast<int>(std::min(y0, y1) - radius));
  const int by1 = std::min(height_ - 1, static_cast<int>(std::max(y0, y1) + radius) + 1);
  for (int y = by0; y <= by1; ++y) {
    for (int x = bx0; x <= bx1; ++x) {
      const float px = static_cast<float>(x) + 0.5f - x0;
      const float py = static_cast<float>(y) + 0.5f - y0;
      const float t = std::clamp((px * dx + py * dy) / length2, 0.0f, 1.0f);
      const float ex = px - t * dx;
      const float ey = py - t * dy;
      const float d = std::sqrt(ex * ex + ey * ey) / radius;
      if (d > 1) continue;
      colour_[static_cast<std::size_t>(y) * width_ + x] = colour * rounded_shade(d);
    }
  }
}

std::vector<uint8_t> Raster::halved_rgb() const {
  const int w = width_ / 2;
  const int h = height_ / 2;
  std::vector<uint8_t> out(static_cast<std::size_t>(w) * h * 3);
  auto to_byte = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(2 * y) * width_ + 2 * x;
      const Rgb sum = colour_[i] + colour_[i + 1] + colour_[i + width_] + colour_[i + width_ + 1];
      uint8_t* px = &out[(static_cast<std::size_t>(y) * w + x) * 3];
      px[0] = to_byte(sum.r * 0.25f);
      px[1] = to_byte(sum.g * 0.25f);
      px[2] = to_byte(sum.b * 0.25f);
    }
  }
  return out;
}

}  // namespace vz::media
