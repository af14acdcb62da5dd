#include "vz/eyetrain/gaze_target.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vz::eyetrain {
namespace {

constexpr std::size_t kPlane = kCropRows * kCropCols;

float at(const std::vector<float>& map, std::size_t crop, std::size_t plane, int row, int col) {
  return map[(crop * 3 + plane) * kPlane + static_cast<std::size_t>(row) * kCropCols + static_cast<std::size_t>(col)];
}

TEST(GazeTargetMap, TheSpotPeaksAtTheTargetAndThePlanesHoldItsPosition) {
  const std::vector<float> points{0.5f, 0.5f, 0.0f, 0.0f};
  const std::vector<float> map = gaze_target_values(points);
  ASSERT_EQ(map.size(), 2 * 3 * kPlane);
  for (int row : {31, 32}) {
    for (int col : {63, 64}) EXPECT_NEAR(at(map, 0, 0, row, col), 0.994f, 0.001f) << row << "," << col;
  }
  EXPECT_EQ(at(map, 0, 1, 0, 0), 0.0f);
  EXPECT_EQ(at(map, 0, 2, 63, 127), 0.0f);

  // A target in the top-left corner: only a quarter of its spot lies on the crop.
  EXPECT_EQ(at(map, 1, 1, 10, 10), -1.0f);
  EXPECT_EQ(at(map, 1, 2, 10, 10), -1.0f);
  EXPECT_GT(at(map, 1, 0, 0, 0), 0.99f);
  EXPECT_LT(at(map, 1, 0, 63, 127), 1e-6f);
}

TEST(GazeTargetMap, TheSpotIsRoundInPixels) {
  // Target on a pixel centre: column 38 (x = 38.5 / 128), row 20 (y = 20.5 / 64).
  const float x = 38.5f / 128.0f;
  const float y = 20.5f / 64.0f;
  const std::vector<float> map = gaze_target_values(std::vector<float>{x, y});
  // 0.1 crop widths to the right (12.8 columns; compare the exact formula at column 51).
  const float dx = (51.5f / 128.0f) - x;
  EXPECT_FLOAT_EQ(at(map, 0, 0, 20, 51), std::exp((dx * dx) / -0.005f));
  EXPECT_NEAR(std::exp((0.1f * 0.1f) / -0.005f), std::exp(-2.0f), 1e-6f);
  // 6.4 rows below is 0.1 crop heights, 0.05 crop widths: exp(-0.5).
  const float dy = ((26.5f / 64.0f) - y) * 0.5f;
  EXPECT_FLOAT_EQ(at(map, 0, 0, 26, 38), std::exp((dy * dy) / -0.005f));
  EXPECT_NEAR(std::exp((0.05f * 0.05f) / -0.005f), 0.6065f, 1e-4f);
}

TEST(GazeTargetMap, BatchSizeIsHalfTheListRoundedDown) {
  EXPECT_EQ(gaze_target_values(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}).size(), 2 * 3 * kPlane);
  EXPECT_TRUE(gaze_target_values(std::vector<float>{0.5f}).empty());
  const Tensor none = gaze_target_map(std::vector<float>{});
  ASSERT_FALSE(none.error());
  EXPECT_EQ(none.shape(), (std::vector<int64_t>{0, 3, 64, 128}));
  const Tensor two = gaze_target_map(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f});
  EXPECT_EQ(two.shape(), (std::vector<int64_t>{2, 3, 64, 128}));
}

}  // namespace
}  // namespace vz::eyetrain
