// The cue-clip face does the move it demonstrates, seen as in a mirror (her left on the
// picture's left), and draws the same pixels every time.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "cue_moves.h"
#include "face_drawing.h"
#include "raster.h"

namespace vz::media {
namespace {

constexpr std::size_t kNoseTip = 4;
constexpr std::size_t kForehead = 10;
constexpr std::size_t kChin = 152;
constexpr std::size_t kMouthCornerRight = 61;  // her right
constexpr std::size_t kMouthCornerLeft = 291;
constexpr std::size_t kUpperLip = 13;
constexpr std::size_t kLowerLip = 14;
constexpr std::size_t kUpperLid = 159;
constexpr std::size_t kLowerLid = 145;
constexpr std::size_t kBrow = 105;
constexpr float kMiddle = 1.0f;  // the frame shown with reduced motion

ScreenPoint at(std::string_view move, float seconds, std::size_t point) {
  const auto pose = cue_pose(move, seconds);
  EXPECT_TRUE(pose) << move;
  return landmark_on_screen(pose.value_or(FacePose{}), point, kClipWidth, kClipHeight);
}

float mouth_width(std::string_view move, float t) {
  return at(move, t, kMouthCornerRight).x - at(move, t, kMouthCornerLeft).x;  // mirrored
}
float mouth_corner_y(std::string_view move, float t) {
  return (at(move, t, kMouthCornerLeft).y + at(move, t, kMouthCornerRight).y) / 2;
}
float eye_opening(std::string_view move, float t) { return at(move, t, kLowerLid).y - at(move, t, kUpperLid).y; }
float lips_gap(std::string_view move, float t) { return at(move, t, kLowerLip).y - at(move, t, kUpperLip).y; }

TEST(CueFace, EveryMoveOfTheGuidedRecordingHasAClipAndNoOtherDoes) {
  for (std::string_view move : kCueMoves) EXPECT_TRUE(cue_pose(move, 0)) << move;
  for (std::string_view move : {"", "Nod", "frame", "left ", "lean-in"}) {
    EXPECT_FALSE(cue_pose(move, 0)) << "'" << move << "'";
  }
}

TEST(CueFace, HeadMovesGoTheWayTheirNamesSay) {
  // The middle frame against the same moment of "still"; in a mirror her left is the screen's left.
  struct Case {
    std::string_view move;
    std::size_t point;
    float min_dx;  // pixels; negative: at least that far to the left (or up for dy)
    float min_dy;
  };
  const Case cases[] = {
      {"left", kNoseTip, -12, 0},      {"pose-left", kNoseTip, -12, 0},  {"right", kNoseTip, 12, 0},
      {"pose-right", kNoseTip, 12, 0}, {"shoulder", kNoseTip, -25, 0},   {"up", kNoseTip, 0, -6},
      {"down", kNoseTip, 0, 8},        {"tilt-left", kForehead, -12, 0}, {"tilt-right", kForehead, 12, 0},
  };
  for (const Case& c : cases) {
    const ScreenPoint still = at("still", kMiddle, c.point);
    const ScreenPoint moved = at(c.move, kMiddle, c.point);
    const float dx = moved.x - still.x;
    const float dy = moved.y - still.y;
    SCOPED_TRACE(std::string(c.move) + " dx " + std::to_string(dx) + " dy " + std::to_string(dy));
    if (c.min_dx < 0) EXPECT_LT(dx, c.min_dx);
    if (c.min_dx > 0) EXPECT_GT(dx, c.min_dx);
    if (c.min_dy < 0) EXPECT_LT(dy, c.min_dy);
    if (c.min_dy > 0) EXPECT_GT(dy, c.min_dy);
  }
}

TEST(CueFace, NodShakeAndTurnsSwingBothWays) {
  struct Case {
    std::string_view move;
    bool vertical;
    float min_swing_px;
  };
  for (const Case& c : {Case{"nod", true, 8}, Case{"shake", false, 20}, Case{"turns", false, 30}}) {
    float lo = 1e9f, hi = -1e9f;
    for (int frame = 0; frame < kClipFrames; ++frame) {
      const ScreenPoint p = at(c.move, static_cast<float>(frame) / kClipFramesPerSecond, kNoseTip);
      const float v = c.vertical ? p.y : p.x;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    EXPECT_GT(hi - lo, c.min_swing_px) << c.move;
  }
  // The loops close: the last frame leads back into the first.
  for (std::string_view move : {"nod", "shake", "turns", "talk"}) {
    const float step = 1.0f / kClipFramesPerSecond;
    const ScreenPoint first = at(move, 0, kChin);
    const ScreenPoint after_last = at(move, kClipFrames * step, kChin);
    EXPECT_NEAR(first.x, after_last.x, 0.5f) << move;
    EXPECT_NEAR(first.y, after_last.y, 0.5f) << move;
  }
}

TEST(CueFace, ExpressionsMoveMouthLidsAndBrows) {
  const float t = kMiddle;
  EXPECT_GT(mouth_width("smile", t), mouth_width("still", t) + 2) << "a smile widens the mouth";
  EXPECT_LT(mouth_corner_y("smile", t), mouth_corner_y("still", t) - 1.5f) << "and lifts its corners";
  EXPECT_GT(mouth_corner_y("frown", t), mouth_corner_y("still", t) + 1) << "a frown drops them";
  EXPECT_LT(at("brows", t, kBrow).y, at("still", t, kBrow).y - 2) << "brows rise";
  EXPECT_LT(at("surprised", t, kBrow).y, at("still", t, kBrow).y - 2);
  EXPECT_GT(eye_opening("surprised", t), eye_opening("still", t) + 0.3f) << "surprise widens the eyes";
  EXPECT_GT(lips_gap("surprised", t), lips_gap("still", t) + 3) << "and opens the mouth";
  EXPECT_LT(eye_opening("squint", t), eye_opening("still", t) * 0.6f) << "a squint narrows them";
  // Talking opens and closes the mouth over the clip.
  float widest = 0, narrowest = 1e9f;
  for (int frame = 0; frame < kClipFrames; ++frame) {
    const float gap = lips_gap("talk", static_cast<float>(frame) / kClipFramesPerSecond);
    widest = std::max(widest, gap);
    narrowest = std::min(narrowest, gap);
  }
  EXPECT_GT(widest - narrowest, 3);
  // A blink closes the eyes of "still" for a moment.
  float least_open = 1e9f;
  for (int frame = 0; frame < kClipFrames; ++frame) {
    least_open = std::min(least_open, eye_opening("still", static_cast<float>(frame) / kClipFramesPerSecond));
  }
  EXPECT_LT(least_open, eye_opening("still", 0) * 0.3f);
}

std::vector<uint8_t> frame_of(std::string_view move, float seconds) {
  Raster raster(kClipWidth * 2, kClipHeight * 2, {0.8f, 0.84f, 0.88f}, {0.58f, 0.63f, 0.69f});
  draw_face(raster, *cue_pose(move, seconds));
  return raster.halved_rgb();
}

// Mean |difference| of two frames' bytes inside a box of the 320x180 picture.
double difference_in(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      for (int c = 0; c < 3; ++c) {
        const std::size_t i = (static_cast<std::size_t>(y) * kClipWidth + x) * 3 + c;
        sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
      }
    }
  }
  return sum / ((x1 - x0) * (y1 - y0) * 3);
}

TEST(CueFace, DrawsAFaceTheSameWayEveryTime) {
  const auto still = frame_of("still", kMiddle);
  ASSERT_EQ(still.size(), static_cast<std::size_t>(kClipWidth) * kClipHeight * 3);
  EXPECT_EQ(still, frame_of("still", kMiddle));
  // The face is lit skin in the middle of the picture, not the background.
  const std::size_t centre = (static_cast<std::size_t>(kClipHeight) * 45 / 100 * kClipWidth + kClipWidth / 2) * 3;
  EXPECT_GT(still[centre], still[centre + 2] + 30) << "skin is warmer than the grey-blue background";
  // The hand of "hand-face" comes up over her right cheek, on the picture's right half.
  const auto hand = frame_of("hand-face", kMiddle);
  EXPECT_GT(difference_in(still, hand, kClipWidth / 2, 90, kClipWidth / 2 + 60, 170), 10);
  EXPECT_LT(difference_in(still, hand, 0, 0, 100, kClipHeight), 2);
}

}  // namespace
}  // namespace vz::media
