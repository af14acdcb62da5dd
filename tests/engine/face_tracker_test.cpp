#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "engine_fixtures.h"
#include "vz/engine/face_tracker.h"

namespace vz::engine {
namespace {

using test::kModels;
using test::uniform_frame;
constexpr double kPi = std::numbers::pi;

// A frame whose every byte tells where it is: R = x * 16 + 1, G = y * 16 + 1, B = 7.
Frame pattern_frame(uint64_t w, uint64_t h) {
  Frame f(std::vector<uint8_t>(w * h * 3), w, h, 3);
  for (uint64_t y = 0; y < h; ++y) {
    for (uint64_t x = 0; x < w; ++x) {
      uint8_t* p = &f.pixels[(y * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 16 + 1), p[1] = static_cast<uint8_t>(y * 16 + 1), p[2] = 7;
    }
  }
  return f;
}

TEST(CropRoi, UprightRegionOfTheFrameSizeCopiesThePixels) {
  const Frame f = pattern_frame(8, 8);
  const RoiCrop crop = crop_roi(f, FaceRoi{4, 4, 8, 8, 0}, 8, OutsideMode::kZero);
  const std::array<double, 9> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(crop.m[i], identity[i], 1e-12) << i;
  for (size_t k = 0; k < crop.values.size(); ++k) EXPECT_EQ(crop.values[k], f.pixels[k]) << k;
}

TEST(CropRoi, SamplePositionsRoundToAThirtySecondWithTiesToEven) {
  const Frame f = pattern_frame(8, 8);
  struct Case {
    double shift;      // of the region, in pixels
    double effective;  // of the sample positions after rounding
  };
  const Case cases[] = {
      {1.0 / 64, 0.0},       // 0.5 / 32: a tie, to the even 0
      {3.0 / 64, 2.0 / 32},  // 1.5 / 32: a tie, to the even 2 / 32
      {5.0 / 64, 2.0 / 32},  // 2.5 / 32: to 2 / 32
      {0.0999, 3.0 / 32},    // 3.1968 / 32: to 3 / 32
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift);
    const RoiCrop crop = crop_roi(f, FaceRoi{4 + c.shift, 4, 8, 8, 0}, 8, OutsideMode::kZero);
    for (int j = 0; j < 7; ++j) {
      const float r = std::round((1 - c.effective) * (j * 16 + 1) + c.effective * ((j + 1) * 16 + 1));
      EXPECT_EQ(crop.values[(2 * 8 + j) * 3], r) << j;
    }
  }
}

TEST(CropRoi, DetectorCropIsBlackOutsideAWideFrameWhileLandmarkCropRepeatsEdges) {
  const Frame f = uniform_frame(1280, 720, 4, {200, 100, 50});
  const FaceRoi square = detector_region(f);
  EXPECT_EQ(square.w, 1280);
  EXPECT_EQ(square.h, 1280);
  const RoiCrop det = crop_roi(f, square, 128, OutsideMode::kZero);
  auto at = [](const RoiCrop& c, int n, int row, int col) { return c.values[(row * n + col) * 3]; };
  for (int row : {0, 27, 100, 127}) EXPECT_EQ(at(det, 128, row, 64), 0.0f) << row;  // -1 after normalising
  for (int row : {28, 64, 99}) EXPECT_EQ(at(det, 128, row, 64), 200.0f) << row;

  // A landmark region hanging over the top-left corner repeats the edge pixels.
  const RoiCrop lm = crop_roi(f, FaceRoi{10, 10, 200, 200, 0.3}, 256, OutsideMode::kClamp);
  for (int row : {0, 128, 255}) {
    for (int col : {0, 128, 255}) EXPECT_EQ(at(lm, 256, row, col), 200.0f) << row << "," << col;
  }
}

TEST(CropRoi, DegenerateRegionSamplesNothing) {
  const Frame f = uniform_frame(64, 64, 3, {90, 90, 90});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const FaceRoi& roi : {FaceRoi{32, 32, 0, 0, 0}, FaceRoi{nan, 32, 10, 10, 0}, FaceRoi{32, 32, 1e300, 10, 0}}) {
    for (OutsideMode mode : {OutsideMode::kZero, OutsideMode::kClamp}) {
      const RoiCrop crop = crop_roi(f, roi, 16, mode);
      for (float v : crop.values) ASSERT_TRUE(v == 0.0f || v == 90.0f);
    }
  }
}

TEST(Backdate, MovesEarlierOnlyWithinTheOpenSecond) {
  using namespace std::chrono;
  const steady_clock::time_point t(seconds(100));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double ms : {0.0, 1000.0, -5.0, nan, 1e9}) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(backdate(t, ms), t);
  }
  EXPECT_EQ(backdate(t, 250.0), t - milliseconds(250));
  EXPECT_EQ(backdate(t, 0.0000004), t);  // rounds to 0 ns
  EXPECT_EQ(backdate(t, 0.0000006), t - nanoseconds(1));
  const steady_clock::time_point early(milliseconds(100));
  EXPECT_EQ(backdate(early, 250.0), early);  // would fall before the clock's zero
}

// --- The detector's decode and cluster, on synthetic outputs ---

struct Synthetic {
  std::vector<std::array<float, 2>> anchors = face_detector_anchors();
  std::vector<float> regressors = std::vector<float>(896 * 16, 0.0f);
  std::vector<float> logits = std::vector<float>(896, -100.0f);
  // Places a box (in [0, 1] units) and its two keypoints on anchor j.
  void box(size_t j, float logit, double xmin, double ymin, double xmax, double ymax,
           std::array<double, 4> eyes = {0.4, 0.5, 0.6, 0.5}) {
    const double ax = anchors[j][0], ay = anchors[j][1];
    float* r = &regressors[j * 16];
    r[0] = static_cast<float>(((xmin + xmax) / 2 - ax) * 128),
    r[1] = static_cast<float>(((ymin + ymax) / 2 - ay) * 128);
    r[2] = static_cast<float>((xmax - xmin) * 128), r[3] = static_cast<float>((ymax - ymin) * 128);
    for (int k = 0; k < 4; ++k) r[4 + k] = static_cast<float>((eyes[k] - (k % 2 ? ay : ax)) * 128);
    logits[j] = logit;
  }
  std::optional<FaceDetection> decode() const { return decode_face_detections(anchors, regressors, logits, 0.5); }
};

TEST(FaceDetectorDecode, ScoreExactlyAtTheThresholdIsKept) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float logit;
    bool kept;
  };
  for (const Case& c : {Case{0.0f, true}, Case{-1e-6f, false}, Case{nan, false}, Case{1e30f, true}}) {
    SCOPED_TRACE(c.logit);
    Synthetic s;
    s.box(300, c.logit, 0.25, 0.25, 0.75, 0.75);
    auto d = s.decode();
    ASSERT_EQ(d.has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(d->xmin, 0.25);
      EXPECT_EQ(d->xmax, 0.75);
    }
  }
}

TEST(FaceDetectorDecode, OverlapExactlyPointThreeStaysOutOfTheCluster) {
  Synthetic s;
  s.box(0, 2.0f, 0.0, 0.0, 0.5, 0.25);       // the best box
  s.box(1, 1.0f, 0.3125, 0.0, 0.625, 0.25);  // overlap 0.046875 / 0.15625 = 0.3 exactly
  auto d = s.decode();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->xmax, 0.5);
  EXPECT_EQ(d->xmin, 0.0);

  s.box(1, 1.0f, 0.3046875, 0.0, 0.6171875, 0.25);  // a little more overlap: averaged in
  d = s.decode();
  ASSERT_TRUE(d);
  EXPECT_GT(d->xmax, 0.5);
  EXPECT_GT(d->xmin, 0.0);
}

TEST(FaceDetectorDecode, ClusterAverageIsWeightedByScore) {
  Synthetic s;
  s.box(10, 0.0f, 0.2, 0.2, 0.6, 0.6);    // score 0.5
  s.box(20, 100.0f, 0.3, 0.3, 0.7, 0.7);  // score 1.0, the best; equal scores would keep anchor order
  auto d = s.decode();
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->xmin, (0.5 * 0.2 + 1.0 * 0.3) / 1.5, 1e-6);
  EXPECT_EQ(d->score, 1.0);
}

TEST(FaceDetectorDecode, RegionTurnsAlongTheEyeLine) {
  const FaceRoi detector{320, 240, 640, 640, 0};
  struct Case {
    std::array<double, 4> eyes;
    double rotation;
  };
  const Case cases[] = {
      {{0.4, 0.5, 0.6, 0.5}, 0.0},      // keypoint 1 straight right of keypoint 0
      {{0.4, 0.5, 0.6, 0.7}, kPi / 4},  // lower on screen: positive
      {{0.6, 0.5, 0.4, 0.5}, -kPi},     // pi wraps to -pi
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    Synthetic s;
    s.box(100, 5.0f, 0.25, 0.25, 0.75, 0.5, c.eyes);
    auto d = s.decode();
    ASSERT_TRUE(d);
    const FaceRoi r = landmark_region(*d, detector);
    EXPECT_NEAR(r.rotation, c.rotation, 1e-6);
    EXPECT_NEAR(r.cx, 320, 1e-4);
    EXPECT_NEAR(r.cy, 240 + 640 * (0.375 - 0.5), 1e-4);
    EXPECT_NEAR(r.w, 1.5 * 320, 1e-4);
    EXPECT_NEAR(r.h, 1.5 * 160, 1e-4);  // not made square
  }
  EXPECT_EQ(wrap_angle(kPi), -kPi);
  EXPECT_EQ(wrap_angle(-kPi), -kPi);
  EXPECT_NEAR(wrap_angle(3 * kPi / 2), -kPi / 2, 1e-12);
}

// --- The one-euro filter ---

TEST(OneEuro, RawFirstThenSmoothedAndARepeatedTimeLeavesTheFilterAlone) {
  FaceTracker t;
  const std::vector<float> a = test::canonical_landmarks(320, 240, 200).points;
  std::vector<float> b = a;
  for (size_t i = 0; i < b.size(); i += 2) b[i] += 4.0f;

  EXPECT_EQ(smooth_landmarks(t, a, 1000), a);
  EXPECT_EQ(t.rate, 30.0);
  const std::vector<float> second = smooth_landmarks(t, b, 1033);
  EXPECT_NEAR(t.rate, 1000.0 / 33, 1e-9);
  for (size_t i = 0; i < a.size(); i += 2) {
    ASSERT_GT(second[i], a[i]);
    ASSERT_LT(second[i], b[i]);
  }
  const std::vector<float> smoothed_before = *t.smoothed;
  const std::vector<float> velocity_before = t.last_velocity;
  EXPECT_EQ(smooth_landmarks(t, a, 1033), a);  // same time: raw, untouched
  EXPECT_EQ(smooth_landmarks(t, a, 1020), a);  // earlier: likewise
  EXPECT_EQ(*t.smoothed, smoothed_before);
  EXPECT_EQ(t.last_velocity, velocity_before);
  EXPECT_EQ(t.last_raw, b);
  EXPECT_EQ(*t.last_time_ns, 1033'000'000);

  reset_face(t);
  EXPECT_EQ(t.rate, 30.0);
  EXPECT_EQ(smooth_landmarks(t, b, 2000), b);  // restarts with the raw points
}

// --- track_face with the stand-in models ---

class TrackFaceTest : public testing::Test {
 protected:
  void SetUp() override {
    auto loaded = load_face_models(kModels);
    ASSERT_TRUE(loaded) << loaded.error().message;
    tracker_ = std::move(*loaded);
  }
  ort::Session open(const char* file) {
    auto s = open_session(kModels / file, ExecProvider::kCpu, std::nullopt);
    EXPECT_TRUE(s) << s.error().message;
    return s ? std::move(*s) : ort::Session();
  }
  FaceTracker tracker_;
};

TEST_F(TrackFaceTest, BrightFrameIsTrackedAndTheNextFrameSkipsTheDetector) {
  const Frame bright = uniform_frame(640, 480, 4, {128, 128, 128});
  auto first = track_face(tracker_, bright, 0);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(*first);
  ASSERT_EQ((*first)->points.size(), kLandmarkValues);
  EXPECT_TRUE(tracker_.has_roi);
  EXPECT_NEAR(tracker_.roi.cx, 320, 6);  // the second box of the cluster sits a little right
  EXPECT_NEAR(tracker_.roi.cy, 240, 3);
  EXPECT_NEAR(tracker_.roi.rotation, 0, 1e-3);
  const FaceRoi carried = tracker_.roi;

  tracker_.detector_session = ort::Session();  // any detector run would now fail
  auto second = track_face(tracker_, bright, 33);
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_TRUE(*second);
  // The stand-in's landmarks fill 1/1.5 of their crop, so the region stays put.
  EXPECT_NEAR(tracker_.roi.cx, carried.cx, 0.01);
  EXPECT_NEAR(tracker_.roi.w, carried.w, 0.01);
  // The eye corners lie on the face, left eye left.
  EXPECT_LT((*second)->x(33), (*second)->x(263));
  EXPECT_GT((*second)->x(33), carried.cx - carried.w / 2);
}

TEST_F(TrackFaceTest, BlackFrameGivesNoFaceAndResets) {
  ASSERT_TRUE(track_face(tracker_, uniform_frame(640, 480, 3, {200, 200, 200}), 0).value());
  ASSERT_TRUE(tracker_.has_roi && tracker_.smoothed);
  const Frame black = uniform_frame(640, 480, 3, {0, 0, 0});
  for (int64_t t : {33, 66}) {  // tracking, then searching
    auto r = track_face(tracker_, black, t);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(*r);
    EXPECT_FALSE(tracker_.has_roi);
    EXPECT_FALSE(tracker_.smoothed);
    EXPECT_FALSE(tracker_.last_time_ns);
  }
}

TEST_F(TrackFaceTest, PresenceExactlyOneHalfIsAccepted) {
  struct Case {
    uint8_t level;  // the stand-in's presence logit is 10 * (max / 255 - 51 / 255)
    bool face;
  };
  for (const Case& c : {Case{51, true}, Case{50, false}}) {
    SCOPED_TRACE(int(c.level));
    reset_face(tracker_);
    tracker_.has_roi = true;
    tracker_.roi = FaceRoi{320, 240, 300, 300, 0};
    auto r = track_face(tracker_, uniform_frame(640, 480, 3, {c.level, c.level, c.level}), 0);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->has_value(), c.face);
    EXPECT_EQ(tracker_.has_roi, c.face);
  }
}

TEST_F(TrackFaceTest, ShortOutputsAndShortFramesAreErrorsThatChangeNothing) {
  const Frame bright = uniform_frame(640, 480, 3, {128, 128, 128});
  struct Case {
    const char* detector;
    const char* landmarks;
    bool tracking;
    const char* error;
  };
  const Case cases[] = {
      {"face_detector_short_scores.onnx", "face_landmarks_detector.onnx", false, "fewer than 896"},
      {"face_detector_short_regressors.onnx", "face_landmarks_detector.onnx", false, "fewer than 896 x 16"},
      {"face_detector.onnx", "face_landmarks_short_points.onnx", false, "fewer than 478 x 3"},
      {"face_detector.onnx", "face_landmarks_no_presence.onnx", true, "no presence value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.detector) + " " + c.landmarks);
    tracker_.detector_session = open(c.detector);
    tracker_.landmark_session = open(c.landmarks);
    reset_face(tracker_);
    tracker_.has_roi = c.tracking;
    tracker_.roi = FaceRoi{320, 240, 300, 300, 0};
    tracker_.smoothed = std::vector<float>(kLandmarkValues, 1.0f);
    tracker_.last_time_ns = 5;
    auto r = track_face(tracker_, bright, 100);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    EXPECT_EQ(tracker_.has_roi, c.tracking);
    EXPECT_EQ(tracker_.roi.w, 300);
    EXPECT_TRUE(tracker_.smoothed);
    EXPECT_EQ(tracker_.last_time_ns, 5);
  }

  Frame short_frame = uniform_frame(640, 480, 3, {128, 128, 128});
  short_frame.pixels.pop_back();
  auto r = track_face(tracker_, short_frame, 200);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("640 x 480 x 3"), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace vz::engine
