// The tracker on the converted face models and a real face (astronaut_video.h). The product's look renderer draws on
// the tracked frames; before/after pictures go to VZ_REAL_FACE_PICTURES (or the test's own folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "astronaut_video.h"
#include "vz/engine/face_tracker.h"
#include "vz/engine/neighbours.h"
#include "vz/test/temp_dir.h"
#include "vz/test_graph/gpu_env.h"
#include "vz/test_graph/png.h"
#include "vz/test_graph/synthetic_face.h"

namespace vz::engine {
namespace {

namespace fs = std::filesystem;
const fs::path kFaceModels = VZ_FACE_MODELS_DIR;
using test::kAstronautCutFirst;
using test::kAstronautCutLast;
using test::kAstronautFrames;
constexpr int kWidth = 1280, kHeight = 720;

struct Mark {
  int point;
  const char* what;
  double x, y;       // marked by hand on the 512 x 512 photograph
  double tolerance;  // pixels; the face is about 95 pixels wide
};
const Mark kMarks[] = {
    {468, "iris centre (image left)", 203.0, 101.0, 3.0},
    {473, "iris centre (image right)", 245.0, 102.5, 3.0},
    {1, "nose tip", 223.0, 128.0, 4.0},
    {61, "mouth corner (image left)", 204.0, 140.0, 4.0},
    {291, "mouth corner (image right)", 244.0, 141.0, 4.0},
};

TEST(RealFace, ThePhotographShowsOneFaceWithLandmarksOnItsFeatures) {
  const Frame photo = test::astronaut_photo();
  ASSERT_EQ(photo.width, 512u) << "can't decode " << test::kAstronaut;
  auto tracker = load_face_models(kFaceModels);
  ASSERT_TRUE(tracker) << tracker.error().message;

  auto region = detect_face(*tracker, photo);
  ASSERT_TRUE(region) << region.error().message;
  ASSERT_TRUE(region->has_value()) << "no face on the photograph";
  EXPECT_NEAR((*region)->cx, 224, 15);
  EXPECT_NEAR((*region)->cy, 125, 20);

  // As a still picture is tracked: a pass from the detector, then one from the first pass's region.
  auto first = track_face(*tracker, photo, 0);
  ASSERT_TRUE(first && first->has_value());
  tracker->smoothed.reset();
  auto lm = track_face(*tracker, photo, 1);
  ASSERT_TRUE(lm) << lm.error().message;
  ASSERT_TRUE(lm->has_value());
  for (const Mark& m : kMarks) {
    const double error = std::hypot((*lm)->x(m.point) - m.x, (*lm)->y(m.point) - m.y);
    std::printf("point %3d %-28s at (%6.1f, %6.1f), hand-marked (%6.1f, %6.1f): %.1f px off\n", m.point, m.what,
                (*lm)->x(m.point), (*lm)->y(m.point), m.x, m.y, error);
    EXPECT_LE(error, m.tolerance) << m.what;
  }
}

TEST(RealFace, TheVideoTracksSmoothlyAndDetectsOnlyAtTheStartAndAfterTheCut) {
  vz::test::TempDir dir;
  const fs::path video = dir.path() / "astronaut.mp4";
  ASSERT_EQ(test::make_astronaut_video(video), "");
  auto tracker = load_face_models(kFaceModels);
  ASSERT_TRUE(tracker) << tracker.error().message;

  const std::string command = "ffmpeg -hide_banner -loglevel error -i '" + video.string() +
                              "' -f rawvideo -pix_fmt rgb24 -";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  test_graph::pin_lavapipe();
  auto renderer = product_neighbours()->renderer.make_gpu_renderer();
  ASSERT_TRUE(renderer) << renderer.error();
  const core::LookParams look =
      test_graph::look_from_json(R"({"makeup.lips.shade": "red", "makeup.lips.amount": 100, "face.eyes.size": 60})");
  const char* pictures_env = std::getenv("VZ_REAL_FACE_PICTURES");
  const fs::path pictures = pictures_env ? fs::path(pictures_env) : dir.path() / "pictures";
  const int drawn_frames[] = {45, 100, 199, 299};
  const int watched[] = {1, 468, 473, 61, 291};
  std::vector<int> detector_frames;
  std::optional<FaceLandmarks> previous;
  double worst_jump = 0;
  int worst_frame = -1, faces = 0;
  Frame frame(std::vector<uint8_t>(size_t{kWidth} * kHeight * 3), kWidth, kHeight, 3);
  int n = 0;
  for (; n < kAstronautFrames && std::fread(frame.pixels.data(), 1, frame.pixels.size(), pipe) == frame.pixels.size();
       ++n) {
    if (!tracker->has_roi) detector_frames.push_back(n);
    auto r = track_face(*tracker, frame, n * 1000 / 30);
    ASSERT_TRUE(r) << "frame " << n << ": " << r.error().message;
    const bool cut = n >= kAstronautCutFirst && n <= kAstronautCutLast;
    EXPECT_EQ(r->has_value(), !cut) << "frame " << n;
    if (!r->has_value()) {
      previous.reset();
      continue;
    }
    ++faces;
    if (previous) {
      for (int p : watched) {
        const double jump = std::hypot((*r)->x(p) - previous->x(p), (*r)->y(p) - previous->y(p));
        if (jump > worst_jump) worst_jump = jump, worst_frame = n;
      }
    }
    previous = **r;
    const bool kept = std::find(std::begin(drawn_frames), std::end(drawn_frames), n) != std::end(drawn_frames);
    if (kept || n % 15 == 0) {  // the renderer keeps drawing as the look fades in and on
      // The renderer takes RGBA.
      std::vector<uint8_t> before(size_t{kWidth} * kHeight * 4, 255);
      for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) std::memcpy(&before[4 * i], &frame.pixels[3 * i], 3);
      std::vector<uint8_t> after = before;
      auto drawn = (*renderer)->graph_frame(after, kWidth, kHeight, &**r, nullptr, look, n * 1000.0 / 30);
      ASSERT_TRUE(drawn) << drawn.error();
      if (!kept) continue;
      const std::string stem = "frame" + std::to_string(n);
      test_graph::write_png(pictures / (stem + "_before.png"), before, kWidth, kHeight);
      test_graph::write_png(pictures / (stem + "_after.png"), after, kWidth, kHeight);
      // The look changes the face (eyes and lips) and nothing outside the landmarks' box.
      float x0 = kWidth, y0 = kHeight, x1 = 0, y1 = 0;
      for (size_t i = 0; i < kLandmarkCount; ++i) {
        x0 = std::min(x0, (*r)->x(i)), x1 = std::max(x1, (*r)->x(i));
        y0 = std::min(y0, (*r)->y(i)), y1 = std::max(y1, (*r)->y(i));
      }
      size_t inside = 0, outside = 0;
      for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
        const int d = std::abs(int(after[4 * i]) - int(before[4 * i])) +
                      std::abs(int(after[4 * i + 1]) - int(before[4 * i + 1])) +
                      std::abs(int(after[4 * i + 2]) - int(before[4 * i + 2]));
        if (d <= 12) continue;
        const float x = float(i % kWidth), y = float(i / kWidth);
        ++(x >= x0 - 8 && x <= x1 + 8 && y >= y0 - 8 && y <= y1 + 8 ? inside : outside);
      }
      EXPECT_GT(inside, 500u) << stem;
      EXPECT_EQ(outside, 0u) << stem;
    }
  }
  pclose(pipe);
  ASSERT_EQ(n, kAstronautFrames);
  EXPECT_EQ(faces, kAstronautFrames - (kAstronautCutLast - kAstronautCutFirst + 1));
  // The detector: the first frame, the first black frame's follow-ups while nothing is found, and
  // the first frame after the cut; never while a face is tracked.
  std::vector<int> expected = {0};
  for (int f = kAstronautCutFirst + 1; f <= kAstronautCutLast + 1; ++f) expected.push_back(f);
  EXPECT_EQ(detector_frames, expected);
  // The picture moves at most about 2.5 pixels a frame (pan, zoom and turn together).
  std::printf("largest frame-to-frame move of the watched points: %.2f px (frame %d)\n", worst_jump, worst_frame);
  EXPECT_LE(worst_jump, 5.0);
}

}  // namespace
}  // namespace vz::engine
