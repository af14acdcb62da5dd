#include "vz/shell/compact_geometry.h"

#include <algorithm>
#include <cmath>

namespace vz::shell {

std::int32_t round_half_away(double value) { return static_cast<std::int32_t>(std::lround(value)); }

std::optional<Point> position_under_icon(const Rect& icon, std::span<const Display> displays) {
  if (!(icon.width >= 1) || !(icon.height >= 1)) return std::nullopt;
  const double px = icon.x + icon.width / 2;
  const double py = icon.y;
  // Left and top edges belong to a display, right and bottom edges to the next one.
  auto holds = [&](const Display& d) {
    return d.frame.x <= px && px < d.frame.x + d.frame.width && d.frame.y <= py && py < d.frame.y + d.frame.height;
  };
  auto display = std::find_if(displays.begin(), displays.end(), holds);
  if (display == displays.end()) return std::nullopt;
  const double s = display->scale;
  const double left_edge = display->frame.x;
  const double low = left_edge + kDisplayMargin * s;
  const double high = std::max(low, left_edge + display->frame.width - kCompactWidth * s - kDisplayMargin * s);
  const double left = std::clamp(px - (kCompactWidth / 2) * s, low, high);
  const double top = icon.y + icon.height + kTrayGap * s;
  return Point{round_half_away(left), round_half_away(top)};
}

Point right_edge_position(Point saved_position, double saved_width, double scale) {
  const double shift = std::trunc(scale * (saved_width - kCompactWidth));
  return Point{static_cast<std::int32_t>(saved_position.x + shift), saved_position.y};
}

bool middle_half_off_screen(const IntRect& window, std::span<const IntRect> displays) {
  const std::int64_t x = window.x, y = window.y, w = window.width, h = window.height;
  const std::int64_t qw = w / 4, qh = h / 4;
  for (const IntRect& d : displays) {
    const std::int64_t right = std::int64_t(d.x) + d.width, bottom = std::int64_t(d.y) + d.height;
    if (d.x < x + w - qw && x + qw < right && d.y < y + h - qh && y + qh < bottom) return false;
  }
  return true;
}

}  // namespace vz::shell
