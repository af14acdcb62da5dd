#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine_fixtures.h"
#include "vz/engine/coach.h"

namespace vz::engine {
namespace {

using test::uniform_frame;

TEST(MeanLuma, UniformFramesGiveTheirColoursLuma) {
  struct Case {
    std::array<uint8_t, 3> rgb;
    float luma;
  };
  const Case cases[] = {
      {{255, 255, 255}, 1.0f},
      {{0, 0, 0}, 0.0f},
      {{100, 150, 200}, (0.299f * 100 + 0.587f * 150 + 0.114f * 200) / 255.0f},
  };
  for (const Case& c : cases) {
    for (uint64_t channels : {3u, 4u}) {
      SCOPED_TRACE(testing::Message() << int(c.rgb[0]) << " channels " << channels);
      const Frame f = uniform_frame(64, 48, channels, c.rgb);
      EXPECT_NEAR(mean_luma(f, 8, 10, 10, 50, 40), c.luma, 1e-6);
    }
  }
}

TEST(MeanLuma, RectangleOutsideTheFrameSamplesTheClampedEdge) {
  Frame f = uniform_frame(64, 48, 3, {0, 0, 0});
  test::paint_rect(f, 0, 0, 1, 48, {255, 255, 255});           // column 0 white
  EXPECT_NEAR(mean_luma(f, 4, -100, 0, -10, 48), 1.0f, 1e-6);  // entirely left of the frame
  EXPECT_NEAR(mean_luma(f, 4, 70, 0, 200, 48), 0.0f, 1e-6);    // entirely right: the last column
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NEAR(mean_luma(f, 4, nan, nan, nan, nan), 1.0f, 1e-6);  // not numbers count as 0
  EXPECT_NEAR(mean_luma(f, 4, -1e30f, 0, 1e30f, 48), 0.5f, 1e-6);
}

TEST(MeanLuma, UnreadableInputGivesZero) {
  Frame f = uniform_frame(64, 48, 3, {255, 255, 255});
  EXPECT_EQ(mean_luma(f, 0, 0, 0, 64, 48), 0.0f);
  f.pixels.resize(10);
  EXPECT_EQ(mean_luma(f, 4, 0, 0, 64, 48), 0.0f);
}

TEST(HeadPose, FrontalCanonicalFaceLooksStraightAhead) {
  const FaceLandmarks lm = test::canonical_landmarks(320, 240, 200);
  const HeadPose pose = head_pose(lm);
  EXPECT_EQ(pose.roll, 0.0f);
  EXPECT_NEAR(pose.yaw, 0.0f, 0.05f);

  // Turned by 10 degrees on screen: the roll follows, yaw stays.
  FaceLandmarks turned = lm;
  const float a = 10.0f * std::numbers::pi_v<float> / 180.0f;
  for (size_t i = 0; i < kLandmarkCount; ++i) {
    const float dx = lm.x(i) - 320, dy = lm.y(i) - 240;
    turned.points[2 * i] = 320 + std::cos(a) * dx - std::sin(a) * dy;
    turned.points[2 * i + 1] = 240 + std::sin(a) * dx + std::cos(a) * dy;
  }
  const HeadPose turned_pose = head_pose(turned);
  EXPECT_NEAR(turned_pose.roll, 10.0f, 1e-3f);
  EXPECT_NEAR(turned_pose.yaw, pose.yaw, 1e-3f);
  EXPECT_NEAR(turned_pose.pitch, pose.pitch, 1e-3f);
}

TEST(HeadPose, DegenerateGeometryGivesZero) {
  FaceLandmarks lm;
  lm.points.assign(kLandmarkValues, 5.0f);
  const HeadPose pose = head_pose(lm);
  EXPECT_EQ(pose.yaw, 0.0f);
  EXPECT_EQ(pose.pitch, 0.0f);
}

TEST(HeadSmoother, ResetsPassMeasurementsThroughAndRunningBlends) {
  HeadSmoother s;
  using M = std::array<double, 3>;
  const M a = {100, 50, 40};
  auto same = [](const HeadSmoother::Output& o, const M& m) {
    return o.valid && o.x == m[0] && o.y == m[1] && o.s == m[2];
  };

  EXPECT_FALSE(s.update(std::nullopt, 0).valid);
  EXPECT_TRUE(same(s.update(a, 0), a));   // first after a reset: unchanged
  EXPECT_TRUE(same(s.update(a, 33), a));  // identical 33 ms later: unchanged
  const M b = {110, 50, 40};
  const auto blended = s.update(b, 66);
  EXPECT_GT(blended.x, 100);
  EXPECT_LT(blended.x, 110);
  EXPECT_TRUE(same(s.update(b, 366), b));  // 300 ms later: a reset, not a blend

  // Updates without a measurement change nothing, not even the time, so the gap builds up.
  const M c = {120, 60, 40};
  s.update(c, 400);
  const auto held = s.output;
  for (double t = 433; t < 700; t += 33) {
    const auto o = s.update(std::nullopt, t);
    EXPECT_EQ(o.x, held.x);
  }
  EXPECT_EQ(s.last_time, 400);
  const M d = {200, 90, 50};
  EXPECT_TRUE(same(s.update(d, 700), d));
  EXPECT_EQ(s.scale[0], 0.005 * 50);
}

}  // namespace
}  // namespace vz::engine
