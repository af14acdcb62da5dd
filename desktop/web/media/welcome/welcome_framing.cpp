#include "welcome_framing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vz::media {

namespace {

constexpr std::size_t kMeshPoints = 468;  // the face mesh; the ten iris points follow
constexpr std::size_t kIrisA = 468, kIrisB = 473;

struct Box {
  float x0, y0, x1, y1;
};

Box mesh_box(std::span<const std::array<float, 2>> points) {
  Box box{points[0][0], points[0][1], points[0][0], points[0][1]};
  for (std::size_t i = 0; i < std::min(points.size(), kMeshPoints); ++i) {
    box.x0 = std::min(box.x0, points[i][0]), box.x1 = std::max(box.x1, points[i][0]);
    box.y0 = std::min(box.y0, points[i][1]), box.y1 = std::max(box.y1, points[i][1]);
  }
  return box;
}

// Shrinks the window to fit the portrait, then moves it inside.
Window inside(Window w, uint32_t width, uint32_t height) {
  w.height = std::min({w.height, static_cast<float>(height), static_cast<float>(width) * 9.0f / 16.0f});
  const float half_w = w.width() / 2, half_h = w.height / 2;
  w.cx = std::clamp(w.cx, half_w, static_cast<float>(width) - half_w);
  w.cy = std::clamp(w.cy, half_h, static_cast<float>(height) - half_h);
  return w;
}

float sample(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, float x, float y, int channel) {
  x = std::clamp(x - 0.5f, 0.0f, static_cast<float>(width - 1));
  y = std::clamp(y - 0.5f, 0.0f, static_cast<float>(height - 1));
  const uint32_t x0 = static_cast<uint32_t>(x), y0 = static_cast<uint32_t>(y);
  const uint32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  auto at = [&](uint32_t px, uint32_t py) { return static_cast<float>(rgba[(size_t{py} * width + px) * 4 + channel]); };
  const float top = at(x0, y0) + fx * (at(x1, y0) - at(x0, y0));
  const float bottom = at(x0, y1) + fx * (at(x1, y1) - at(x0, y1));
  return top + fy * (bottom - top);
}

}  // namespace

Window head_window(std::span<const std::array<float, 2>> points, uint32_t width, uint32_t height) {
  const Box box = mesh_box(points);
  const float face = box.y1 - box.y0;
  // The mesh ends at the hairline: the window leaves room for the hair above and the neck below.
  return inside({(box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2 - 0.12f * face, 1.8f * face}, width, height);
}

Window eyes_window(std::span<const std::array<float, 2>> points, uint32_t width, uint32_t height) {
  const Box box = mesh_box(points);
  const float face = box.y1 - box.y0;
  const float cx = (points[kIrisA][0] + points[kIrisB][0]) / 2;
  const float cy = (points[kIrisA][1] + points[kIrisB][1]) / 2;
  return inside({cx, cy + 0.18f * face, 1.15f * face}, width, height);
}

Window window_at(const Window& base, int frame) {
  const double phase = 2.0 * std::numbers::pi * frame / kWelcomeFrames;
  const float narrowing = static_cast<float>(0.06 * (1.0 - std::cos(phase)) / 2.0);
  return {base.cx, base.cy, base.height * (1.0f - narrowing)};
}

std::vector<uint8_t> cut_window(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, const Window& window) {
  std::vector<uint8_t> out(size_t{kWelcomeWidth} * kWelcomeHeight * 3);
  const float scale = window.height / kWelcomeHeight;
  const float left = window.cx - window.width() / 2, top = window.cy - window.height / 2;
  for (int y = 0; y < kWelcomeHeight; ++y) {
    for (int x = 0; x < kWelcomeWidth; ++x) {
      for (int c = 0; c < 3; ++c) {
        float sum = 0;
        for (float dy : {0.25f, 0.75f}) {
          for (float dx : {0.25f, 0.75f}) {
            sum += sample(rgba, width, height, left + (static_cast<float>(x) + dx) * scale,
                          top + (static_cast<float>(y) + dy) * scale, c);
          }
        }
        out[(size_t(y) * kWelcomeWidth + x) * 3 + c] = static_cast<uint8_t>(std::lround(sum / 4));
      }
    }
  }
  return out;
}

}  // namespace vz::media
