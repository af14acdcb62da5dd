#pragma once
// The arithmetic of the compact window: where the small panel goes under the tray icon, where it
// goes when the icon can't be found, and when a window has left every display. Pure functions;
// the window code feeds them the shell's numbers.
#include <cstdint>
#include <optional>
#include <span>

namespace vz::shell {

inline constexpr double kCompactWidth = 340;  // points
inline constexpr double kCompactHeight = 271;
inline constexpr double kNormalWidth = 1280;
inline constexpr double kNormalHeight = 880;
inline constexpr double kNormalMinWidth = 960;
inline constexpr double kNormalMinHeight = 680;
inline constexpr double kTrayGap = 6;        // below the icon's bottom edge
inline constexpr double kDisplayMargin = 8;  // from the display's left and right edges

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct Display {
  Rect frame;        // in the same units as the icon rectangle
  double scale = 1;  // physical pixels per point
};

struct Point {
  std::int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// Rounds to the nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
std::int32_t round_half_away(double value);

// Where the compact panel's top-left corner goes under an icon: centred on the icon, 6 points
// below it, kept 8 points inside the left and right edges of the display that holds the icon's
// top-centre point. None for an icon narrower or lower than 1, or outside every display.
std::optional<Point> position_under_icon(const Rect& icon, std::span<const Display> displays);

// Where the panel goes when it can't be placed under the icon: its right edge stays where the
// normal window's right edge was. `saved_width` is in points, the positions in physical pixels.
Point right_edge_position(Point saved_position, double saved_width, double scale);

// True when the middle half of the window (its outer frame) overlaps no display, so it should be
// centred to be reachable again.
struct IntRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};
bool middle_half_off_screen(const IntRect& window, std::span<const IntRect> displays);

}  // namespace vz::shell
