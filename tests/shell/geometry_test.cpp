#include "vz/shell/compact_geometry.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vz::shell {
namespace {

TEST(CompactGeometry, RoundsHalvesAwayFromZero) {
  struct Case {
    double value;
    std::int32_t rounded;
  };
  const Case cases[] = {{2.5, 3}, {-2.5, -3}, {2.4999, 2}, {-0.5, -1}, {0.5, 1}, {7.0, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(round_half_away(c.value), c.rounded);
  }
}

TEST(CompactGeometry, PlacesThePanelUnderTheIconInsideItsDisplay) {
  const std::vector<Display> displays = {
      {{0, 0, 1920, 1080}, 1},
      {{1920, 0, 2560, 1440}, 2},
  };
  struct Case {
    const char* name;
    Rect icon;
    std::optional<Point> at;
  };
  const Case cases[] = {
      {"centred under the icon", {1000, 0, 24, 24}, Point{842, 30}},
      {"near the left edge: 8 points in", {2, 0, 24, 24}, Point{8, 30}},
      {"near the right edge: ends 8 points in", {1900, 0, 18, 24}, Point{1572, 30}},
      {"second display, scale 2", {2500, 0, 40, 40}, Point{2180, 52}},
      {"right edge of the second display", {4470, 0, 8, 40}, Point{3784, 52}},
      {"left edge counts, right edge does not", {1908, 0, 24, 24}, Point{1936, 36}},
      {"tie rounds away from zero", {1000.5, 0.5, 24, 24}, Point{843, 31}},
      {"icon narrower than 1", {1000, 0, 0.5, 24}, std::nullopt},
      {"icon lower than 1", {1000, 0, 24, 0}, std::nullopt},
      {"outside every display", {-100, 0, 24, 24}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(position_under_icon(c.icon, displays), c.at);
  }
}

TEST(CompactGeometry, NarrowDisplayKeepsTheLeftMargin) {
  // Narrower than the panel: high never falls below low, so the panel starts 8 points in.
  const std::vector<Display> displays = {{{0, 0, 300, 500}, 1}};
  EXPECT_EQ(position_under_icon({150, 0, 10, 10}, displays), (Point{8, 16}));
}

TEST(CompactGeometry, FallbackKeepsTheRightEdge) {
  struct Case {
    Point saved;
    double width;
    double scale;
    Point at;
  };
  const Case cases[] = {
      {{100, 50}, 1280, 1, {1040, 50}},
      {{100, 50}, 1280, 2, {1980, 50}},
      {{100, 50}, 340.7, 1.5, {101, 50}},  // 1.05 truncated toward zero
      {{100, 50}, 339.3, 1.5, {99, 50}},   // -1.05 truncated toward zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(right_edge_position(c.saved, c.width, c.scale), c.at);
  }
}

TEST(CompactGeometry, CentresOnlyWhenTheMiddleHalfIsOffEveryDisplay) {
  const std::vector<IntRect> displays = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    const char* name;
    IntRect window;
    bool off;
  };
  const Case cases[] = {
      {"fully on the first", {100, 100, 800, 600}, false},
      {"spanning both", {1500, 100, 800, 600}, false},
      {"middle half ends at the left edge", {-600, 100, 800, 600}, true},
      {"middle half one pixel in", {-599, 100, 800, 600}, false},
      {"low on the second display", {2000, 800, 800, 600}, false},
      {"middle half below the second display", {2000, 900, 800, 600}, true},
      {"far below", {2000, 1100, 800, 600}, true},
      {"above every display", {100, -500, 800, 600}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(middle_half_off_screen(c.window, displays), c.off);
  }
  EXPECT_TRUE(middle_half_off_screen({0, 0, 100, 100}, {}));
}

}  // namespace
}  // namespace vz::shell
