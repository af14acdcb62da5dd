#include <gtest/gtest.h>

#include <string>

#include "engine_fixtures.h"
#include "vz/engine/head_detector.h"

namespace vz::engine {
namespace {

using test::kModels;
using test::uniform_frame;
constexpr float kGrey = 114.0f / 255.0f;

float at(const std::vector<float>& input, int plane, int row, int col) {
  return input[plane * 86016 + row * 384 + col];
}

TEST(HeadLetterbox, GeometryOfCommonFrames) {
  struct Case {
    uint64_t w, h;
    float scale;
    int64_t new_w, new_h, pad_x, pad_y;
  };
  const Case cases[] = {
      {1920, 1080, 0.2f, 384, 216, 0, 4},
      {640, 480, 224.0f / 480.0f, 299, 224, 42, 0},
      {384, 224, 1.0f, 384, 224, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const Letterbox g = letterbox_geometry(c.w, c.h);
    EXPECT_EQ(g.scale, c.scale);
    EXPECT_EQ(g.new_width, c.new_w);
    EXPECT_EQ(g.new_height, c.new_h);
    EXPECT_EQ(g.pad_x, c.pad_x);
    EXPECT_EQ(g.pad_y, c.pad_y);
  }
}

TEST(HeadLetterbox, PadsWithGreyAndMatchesTheSerialFill) {
  Frame wide = uniform_frame(1920, 1080, 4, {255, 0, 51});
  std::vector<float> input(3 * 224 * 384), serial(3 * 224 * 384);
  letterbox_rows(wide, letterbox_geometry(1920, 1080), input);
  for (int row : {0, 3, 220, 223}) {
    for (int p = 0; p < 3; ++p) EXPECT_EQ(at(input, p, row, 100), kGrey) << row;
  }
  for (int row : {4, 100, 219}) {
    EXPECT_EQ(at(input, 0, row, 0), 1.0f);
    EXPECT_EQ(at(input, 1, row, 200), 0.0f);
    EXPECT_EQ(at(input, 2, row, 383), 51 / 255.0f);
  }

  Frame tall = uniform_frame(640, 480, 3, {10, 20, 30});
  for (uint64_t i = 0; i < tall.pixels.size(); ++i) tall.pixels[i] = static_cast<uint8_t>(i * 7 % 251);
  const Letterbox g = letterbox_geometry(640, 480);
  letterbox_rows(tall, g, input);
  letterbox_rows_serial(tall, g, serial);
  EXPECT_EQ(input, serial);
  EXPECT_EQ(at(input, 0, 100, 41), kGrey);
  EXPECT_NE(at(input, 0, 100, 42), kGrey);
  EXPECT_EQ(at(input, 0, 100, 341), kGrey);
  // Input row 0, column 42 samples frame pixel (1, 1): trunc(0.5 / 0.46666667) = 1 (pixel centres).
  EXPECT_EQ(at(input, 0, 0, 42), tall.pixels[(640 + 1) * 3] / 255.0f);
}

TEST(HeadSuppression, OverlapAtOrAboveOneHalfIsDropped) {
  struct Case {
    HeadBox second;
    size_t kept;
  };
  const HeadBox first = {0, 0, 10, 12};
  const Case cases[] = {
      {{2.5f, 0, 12.5f, 12}, 1},  // overlap 90 / 150 = 0.6
      {{0, 0, 5, 12}, 1},         // inside, half the area: exactly 0.5
      {{0, 0, 4, 12}, 2},         // 0.4
      {{20, 20, 30, 30}, 2},      // apart
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second[2]);
    const std::vector<HeadCandidate> sorted = {{first, 0.9f}, {c.second, 0.8f}};
    const auto kept = suppress_overlaps(sorted);
    ASSERT_EQ(kept.size(), c.kept);
    EXPECT_EQ(kept[0].score, 0.9f);
  }
  EXPECT_EQ(head_overlap({0, 0, 0, 0}, {0, 0, 0, 0}), 0.0f);  // no union: no overlap
}

TEST(HeadChoice, CarriedBoxPrefersItsOwnHead) {
  const std::vector<HeadCandidate> kept = {{{100, 0, 110, 10}, 0.9f}, {{0, 0, 10, 10}, 0.3f}};
  // Overlaps the 0.3 box by 0.4 and the 0.9 box not at all: the 0.3 box.
  auto chosen = choose_head(kept, HeadBox{0, 0, 4, 10});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->score, 0.3f);
  // Overlaps nothing by more than 0.1: the highest score.
  chosen = choose_head(kept, HeadBox{0, 0, 1, 10});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->score, 0.9f);
  chosen = choose_head(kept, std::nullopt);
  EXPECT_EQ(chosen->score, 0.9f);
  EXPECT_FALSE(choose_head({}, HeadBox{0, 0, 4, 10}));
  // Equal overlaps: the later one in kept order.
  const std::vector<HeadCandidate> twins = {{{0, 0, 10, 10}, 0.9f}, {{0, 0, 10, 10}, 0.5f}};
  EXPECT_EQ(choose_head(twins, HeadBox{0, 0, 5, 10})->score, 0.5f);
}

class HeadDetectorTest : public testing::Test {
 protected:
  HeadDetector load(const char* file) {
    auto d = HeadDetector::load(kModels / file);
    EXPECT_TRUE(d) << d.error().message;
    return d ? std::move(*d) : HeadDetector{};
  }
  Frame frame_ = uniform_frame(1920, 1080, 4, {90, 90, 90});
};

TEST_F(HeadDetectorTest, FindsTheBestHeadInFramePixelsAndCarriesIt) {
  HeadDetector d = load("head_n.onnx");
  auto r = d.detect(frame_);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->found);
  EXPECT_EQ(r->kept, 2u);  // the 0.8 box overlaps by 0.6; the 0.1 box is under the threshold
  EXPECT_EQ(r->score, 0.9f);
  const HeadBox want = {710, 240, 1210, 840};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(r->box[k], want[k], 1e-3) << k;
  ASSERT_TRUE(d.carried_box);
  EXPECT_EQ(*d.carried_box, r->box);
  EXPECT_GE(r->elapsed_ms, 0.0);

  // Carrying the smaller head's box keeps the choice on it.
  d.carried_box = HeadBox{200, 130, 400, 330};
  r = d.detect(frame_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->score, 0.5f);
  d.reset();
  EXPECT_FALSE(d.carried_box);
}

TEST_F(HeadDetectorTest, FailingCallsKeepTheCarriedBox) {
  struct Case {
    const char* file;
    const char* error;
  };
  for (const Case& c : {Case{"head_rank2.onnx", "dimensions"}, Case{"head_short.onnx", "fewer than 5 x"},
                        Case{"head_double.onnx", "not f32"}}) {
    SCOPED_TRACE(c.file);
    HeadDetector d = load(c.file);
    d.carried_box = HeadBox{1, 2, 3, 4};
    auto r = d.detect(frame_);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    EXPECT_EQ(d.carried_box, (HeadBox{1, 2, 3, 4}));
  }
  HeadDetector d = load("head_n.onnx");
  d.carried_box = HeadBox{1, 2, 3, 4};
  frame_.pixels.resize(100);
  ASSERT_FALSE(d.detect(frame_));
  EXPECT_EQ(d.carried_box, (HeadBox{1, 2, 3, 4}));
}

}  // namespace
}  // namespace vz::engine
