#include "vz/eyetrain/eye_scoring.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vz::eyetrain {
namespace {

TEST(EyeScoring, MediansOfTheHeldOutValues) {
  std::vector<float> ten_camera(10, 0.5f);
  EXPECT_FALSE(reduce_scores(std::vector<float>(9, 1.0f), std::vector<float>(50, 1.0f)).has_value());
  const auto six = reduce_scores({5, 3, 9, 1, 10, 2, 8, 4, 7, 6}, ten_camera);
  ASSERT_TRUE(six.has_value());
  EXPECT_EQ(six->screen, 6.0f);  // the upper median of 1..10
  EXPECT_EQ(six->held_out, 10u);
  EXPECT_EQ(reduce_scores(std::vector<float>(10, 1.0f), std::vector<float>(11, 1.0f))->held_out, 10u);
  std::vector<float> with_nan(10, 1.0f);
  with_nan[0] = std::nanf("");
  with_nan[1] = -std::nanf("");
  const auto nan_sorted = reduce_scores(with_nan, ten_camera);
  ASSERT_TRUE(nan_sorted.has_value());
  EXPECT_EQ(nan_sorted->screen, 1.0f);  // -NaN first, NaN last: the middle is a number
}

TEST(EyeScoring, AMissingModelIsTheLoadersError) {
  auto score =
      score_eye_model(engine::Take{}, "/nonexistent/take.mp4", "/nonexistent/candidate.onnx", "/nonexistent", {});
  ASSERT_FALSE(score.has_value());
  EXPECT_NE(score.error().find("candidate.onnx"), std::string::npos) << score.error();
}

}  // namespace
}  // namespace vz::eyetrain
