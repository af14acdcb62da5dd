// A CPU renderer target from frame to frame: a pass's rectangle moves with the face, and whatever an
// earlier frame left outside the new rectangle must read zero, as a cleared GPU attachment does,
// while the pass's own texels are left to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cpu/target.h"

namespace vz::graph::cpu {
namespace {

bool inside(const Rect& r, uint32_t x, uint32_t y) {
  return x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3];
}

// A previous frame's pass wrote `before` (ones there); the next begins `next` and fills it with twos.
// Every texel then reads 2 inside next and 0 elsewhere.
TEST(CpuTargetTest, BeginZeroesWhatTheLastFrameLeftOutsideTheNewRectangle) {
  struct Case {
    const char* name;
    Rect before, next;
  };
  const Case cases[] = {
      {"same rectangle", {3, 2, 6, 5}, {3, 2, 6, 5}},
      {"moved right and down, overlapping", {2, 1, 6, 5}, {5, 3, 6, 5}},
      {"moved left and up, overlapping", {6, 5, 5, 4}, {1, 1, 7, 6}},
      {"inside the old one", {0, 0, 16, 12}, {4, 3, 5, 4}},
      {"around the old one", {5, 4, 3, 2}, {1, 1, 12, 9}},
      {"apart", {0, 0, 4, 3}, {10, 8, 5, 3}},
      {"nothing next", {2, 2, 5, 5}, {0, 0, 0, 0}},
      {"nothing before", {0, 0, 0, 0}, {2, 2, 5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target t;
    t.ensure(16, 12);
    t.begin(c.before);
    for (uint32_t y = 0; y < 12; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        if (inside(c.before, x, y)) std::fill_n(t.image.row(y) + x * 4, 4, 1.0f);
      }
    }
    t.begin(c.next);
    for (uint32_t y = 0; y < 12; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        if (inside(c.next, x, y)) std::fill_n(t.image.row(y) + x * 4, 4, 2.0f);
      }
    }
    for (uint32_t y = 0; y < 12; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        const float want = inside(c.next, x, y) ? 2.0f : 0.0f;
        for (int k = 0; k < 4; ++k) ASSERT_EQ(t.image.row(y)[x * 4 + k], want) << x << "," << y;
      }
    }
  }
}

// A pass that draws only some texels of its rectangle (a mesh) zeroes its rows of it first: rows
// outside the rectangle and texels beside it are not touched.
TEST(CpuTargetTest, ClearRowsZeroesTheRectangleInThoseRowsAlone) {
  Target t;
  t.ensure(10, 8);
  std::fill(t.image.rgba.begin(), t.image.rgba.end(), 1.0f);
  t.written = {2, 1, 5, 4};  // rows 1..4, columns 2..6
  t.clear_rows(0, 3);        // rows 1 and 2 of it
  t.clear_rows(4, 100);      // row 4
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 10; ++x) {
      const bool cleared = x >= 2 && x < 7 && (y == 1 || y == 2 || y == 4);
      ASSERT_EQ(t.image.row(y)[x * 4], cleared ? 0.0f : 1.0f) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace vz::graph::cpu
