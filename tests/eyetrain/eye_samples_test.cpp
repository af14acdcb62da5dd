// The eye samples of a take's frames: which frames are used, the crops and their points.
#include "vz/eyetrain/eye_samples.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine_fixtures.h"
#include "take_fixture.h"

namespace vz::eyetrain {
namespace {

using engine::Seg;
using engine::SegKind;

constexpr uint32_t kW = 320, kH = 240;

// A frame whose red channel is the column and green the row, so a crop shows where it was cut.
std::vector<uint8_t> gradient() {
  std::vector<uint8_t> rgb(std::size_t{kW} * kH * 3);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* p = &rgb[(std::size_t{y} * kW + x) * 3];
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 7;
    }
  }
  return rgb;
}

std::vector<float> eyes(float open = 0.3f, float iris_dx = 0) { return testing::eye_landmarks(open, iris_dx); }

// camera [0, 10000) training part 700..7675; turn [10000, 20000) 10000..17500; screen [20000,
// 30000) 20700..27450.
EyeSampleContext context(std::vector<engine::TakeFrame> frames) {
  EyeSampleContext c;
  c.take.segs = {Seg{0, 10000, SegKind::kCamera, std::nullopt}, Seg{10000, 20000, SegKind::kTurn, std::nullopt},
                 Seg{20000, 30000, SegKind::kScreen, std::nullopt}};
  c.take.end_ms = 30000;
  c.take.frames = std::move(frames);
  return c;
}

const std::vector<uint8_t> kFrame = gradient();

uint8_t crop_at(const EyeSamples& s, std::size_t crop, std::size_t row, std::size_t col, std::size_t ch) {
  return s.crops[crop * kCropBytes + (row * kCropWidth + col) * 3 + ch];
}

TEST(EyeSamples, ACameraFrameGivesTwoCropsOfTheEyePatchAndOneMeasurement) {
  EyeSampleContext c = context({{1000, eyes()}});
  std::vector<float> progress;
  c.progress = [&](float x) { progress.push_back(x); };
  EXPECT_TRUE(collect_eye_samples(c, kFrame, kW, kH, 1000));
  ASSERT_EQ(c.samples.crop_count(), 2u);
  EXPECT_EQ(c.samples.target_points.size(), 2u);
  EXPECT_EQ(c.samples.iris_points.size(), 2u);
  EXPECT_EQ(c.eye_points.size(), 1u);
  EXPECT_TRUE(c.samples.screen_offsets.empty());
  EXPECT_FLOAT_EQ(progress.at(0), 1000.0f / 30000.0f);
  // Corners 10 px apart: the crop spans 22 x 11 frame pixels (centre to centre of its edge pixels).
  EXPECT_NEAR(crop_at(c.samples, 0, 0, 127, 0) - crop_at(c.samples, 0, 0, 0, 0), 22.0 * 127 / 128, 1.0);
  EXPECT_NEAR(crop_at(c.samples, 0, 63, 0, 1) - crop_at(c.samples, 0, 0, 0, 1), 11.0 * 63 / 64, 1.0);
  // The second eye is mirrored: its columns run right to left in the frame.
  EXPECT_NEAR(crop_at(c.samples, 1, 0, 0, 0) - crop_at(c.samples, 1, 0, 127, 0), 22.0 * 127 / 128, 1.0);
  EXPECT_EQ(crop_at(c.samples, 0, 10, 10, 2), 7);
  // An iris at the eye centre.
  for (const CropPoint& iris : c.samples.iris_points) {
    EXPECT_FLOAT_EQ(iris[0], 0.5f);
    EXPECT_FLOAT_EQ(iris[1], 0.5f);
  }
}

TEST(EyeSamples, IrisPointsUseTheMirroredX) {
  EyeSampleContext c = context({{1000, eyes(0.3f, 2.2f)}});  // 0.1 crop widths to the right
  ASSERT_TRUE(collect_eye_samples(c, kFrame, kW, kH, 1000));
  ASSERT_EQ(c.samples.iris_points.size(), 2u);
  EXPECT_NEAR(c.samples.iris_points[0][0], 0.6f, 1e-5f);
  EXPECT_NEAR(c.samples.iris_points[1][0], 0.4f, 1e-5f);
}

TEST(EyeSamples, WhichFramesAreUsed) {
  struct Case {
    const char* name;
    std::vector<engine::TakeFrame> records;
    double t;
    std::size_t crops;
  };
  const std::vector<float> open = eyes();
  const Case cases[] = {
      {"a record 15.9 ms later", {{1015.9, open}}, 1000, 2},
      {"a record 16 ms later", {{1016, open}}, 1000, 0},
      {"records at t - 16 and t + 5: the first is taken", {{984, open}, {1005, open}}, 1000, 0},
      {"no landmarks", {{1000, std::nullopt}}, 1000, 0},
      {"too few landmarks", {{1000, std::vector<float>(open.begin(), open.end() - 2)}}, 1000, 0},
      {"lids 0.19 apart", {{1000, eyes(0.19f)}}, 1000, 0},
      {"lids 0.2 apart", {{1000, eyes(0.2f)}}, 1000, 2},
      {"settling time of the camera cue", {{500, open}}, 500, 0},
      {"held-out part", {{9000, open}}, 9000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EyeSampleContext context_ = context(c.records);
    EXPECT_TRUE(collect_eye_samples(context_, kFrame, kW, kH, c.t));
    EXPECT_EQ(context_.samples.crop_count(), c.crops);
  }
}

TEST(EyeSamples, EverySecondTurnFrameAndScreenOffsets) {
  std::vector<engine::TakeFrame> records;
  for (int i = 0; i < 6; ++i) records.push_back({10000.0 + 33 * i, eyes()});
  records.push_back({21000, eyes()});
  EyeSampleContext c = context(records);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(collect_eye_samples(c, kFrame, kW, kH, 10000.0 + 33 * i));
  EXPECT_EQ(c.turn_frames, 6u);
  EXPECT_EQ(c.samples.crop_count(), 6u);  // frames 1, 3 and 5
  EXPECT_TRUE(c.eye_points.empty());

  EXPECT_TRUE(collect_eye_samples(c, kFrame, kW, kH, 21000));
  EXPECT_EQ(c.samples.crop_count(), 6u);
  ASSERT_EQ(c.samples.screen_offsets.size(), 2u);
  EXPECT_EQ(c.samples.target_points.size(), c.samples.iris_points.size());

  // Outside every training part the pass goes on until the take's end.
  EXPECT_TRUE(collect_eye_samples(c, kFrame, kW, kH, 29999));
  EXPECT_FALSE(collect_eye_samples(c, kFrame, kW, kH, 30000));
}

}  // namespace
}  // namespace vz::eyetrain
