// The welcome cards' windows into the portrait: the face in the middle, inside the picture, a loop
// that closes, and a cut that scales the window into the cards' size.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "welcome_framing.h"

namespace vz::media {
namespace {

constexpr std::size_t kPoints = 478;

// A face's points: the mesh on an ellipse of w x h around (cx, cy), the irises a third of the way
// out on either side, a little above the middle.
std::vector<std::array<float, 2>> face_at(float cx, float cy, float w, float h) {
  std::vector<std::array<float, 2>> points(kPoints);
  for (std::size_t i = 0; i < 468; ++i) {
    const double a = 2 * 3.14159265358979 * static_cast<double>(i) / 468;
    points[i] = {cx + static_cast<float>(w / 2 * std::cos(a)), cy + static_cast<float>(h / 2 * std::sin(a))};
  }
  for (std::size_t i = 468; i < 473; ++i) points[i] = {cx - w / 6, cy - h / 8};
  for (std::size_t i = 473; i < kPoints; ++i) points[i] = {cx + w / 6, cy - h / 8};
  return points;
}

void expect_inside(const Window& w, uint32_t width, uint32_t height) {
  EXPECT_GE(w.cx - w.width() / 2, -0.01f);
  EXPECT_LE(w.cx + w.width() / 2, static_cast<float>(width) + 0.01f);
  EXPECT_GE(w.cy - w.height / 2, -0.01f);
  EXPECT_LE(w.cy + w.height / 2, static_cast<float>(height) + 0.01f);
}

TEST(WelcomeFraming, TheWindowsHoldTheFaceInTheirMiddleAndStayInsideThePortrait) {
  struct Case {
    const char* what;
    float cx, cy;
    bool centred;  // room on every side: the face is exactly in the middle across
  };
  const Case cases[] = {
      {"in the middle", 320, 240, true},
      {"near the top", 320, 60, true},
      {"at the left edge", 40, 240, false},
      {"at the bottom right corner", 610, 460, false},
  };
  const uint32_t width = 640, height = 480;
  for (const Case& c : cases) {
    const auto points = face_at(c.cx, c.cy, 90, 120);
    for (const Window& w : {head_window(points, width, height), eyes_window(points, width, height)}) {
      expect_inside(w, width, height);
      EXPECT_GT(w.height, 100.0f) << c.what;
      if (c.centred) {
        EXPECT_NEAR(w.cx, c.cx, 0.01f) << c.what;
        // The narrow before/after columns show about the middle half: the face fits in it.
        EXPECT_LE(90.0f, w.width() / 2) << c.what;
      }
    }
  }
  // A portrait smaller than the window it asks for: the window shrinks to fit.
  const auto small = face_at(60, 60, 90, 120);
  const Window w = head_window(small, 160, 120);
  expect_inside(w, 160, 120);
  EXPECT_NEAR(w.width(), 160.0f, 0.01f);
}

TEST(WelcomeFraming, EachClipPushesInAndBackSoItsLoopCloses) {
  const Window base{200, 150, 216};
  const Window first = window_at(base, 0);
  EXPECT_EQ(first.height, base.height);
  EXPECT_EQ(window_at(base, kWelcomeFrames).height, base.height);
  EXPECT_NEAR(window_at(base, kWelcomeFrames / 2).height, base.height * 0.94f, 0.01f);
  float previous = base.height;
  for (int frame = 1; frame <= kWelcomeFrames / 2; ++frame) {
    const Window w = window_at(base, frame);
    EXPECT_LT(w.height, previous) << frame;
    EXPECT_EQ(w.cx, base.cx);
    EXPECT_EQ(w.cy, base.cy);
    EXPECT_NEAR(w.height, window_at(base, kWelcomeFrames - frame).height, 0.001f) << frame;
    previous = w.height;
  }
}

TEST(WelcomeFraming, TheCutScalesTheWindowIntoTheCardsSize) {
  // Red rises with x, green with y: a cut shows which part of the picture it took.
  const uint32_t width = 640, height = 360;
  std::vector<uint8_t> rgba(size_t{width} * height * 4, 255);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      rgba[(size_t{y} * width + x) * 4] = static_cast<uint8_t>(x * 255 / (width - 1));
      rgba[(size_t{y} * width + x) * 4 + 1] = static_cast<uint8_t>(y * 255 / (height - 1));
      rgba[(size_t{y} * width + x) * 4 + 2] = 40;
    }
  }
  auto pixel = [](const std::vector<uint8_t>& rgb, int x, int y, int c) {
    return static_cast<int>(rgb[(size_t(y) * kWelcomeWidth + x) * 3 + c]);
  };
  const auto whole = cut_window(rgba, width, height, {320, 180, 360});
  ASSERT_EQ(whole.size(), size_t{kWelcomeWidth} * kWelcomeHeight * 3);
  for (int x : {0, 100, 319}) EXPECT_NEAR(pixel(whole, x, 90, 0), (2 * x + 1) * 255.0 / 639, 1.5) << x;
  for (int y : {0, 90, 179}) EXPECT_NEAR(pixel(whole, 160, y, 1), (2 * y + 1) * 255.0 / 359, 1.5) << y;
  EXPECT_EQ(pixel(whole, 10, 10, 2), 40);
  // The right half at full size: the first column is the picture's middle.
  const auto half = cut_window(rgba, width, height, {480, 90, 180});
  EXPECT_NEAR(pixel(half, 0, 0, 0), 320 * 255.0 / 639, 1.5);
  EXPECT_NEAR(pixel(half, 319, 179, 1), 179 * 255.0 / 359, 1.5);
  // Past the edge the nearest edge pixel stands in.
  const auto past = cut_window(rgba, width, height, {0, 0, 180});
  EXPECT_EQ(pixel(past, 0, 0, 0), 0);
  EXPECT_EQ(pixel(past, 0, 0, 1), 0);
}

}  // namespace
}  // namespace vz::media
