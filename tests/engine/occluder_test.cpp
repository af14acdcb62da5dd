#include <gtest/gtest.h>

#include <future>
#include <string>

#include "engine_fixtures.h"
#include "vz/engine/occluder.h"
#include "vz/test/temp_dir.h"

namespace vz::engine {
namespace {

using test::kModels;

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(OccluderOpening, SevenBySevenSurvivesAndSixBySixDoesNot) {
  struct Case {
    int row, col, side;
    bool survives;
  };
  const Case cases[] = {
      {100, 100, 7, true},
      {100, 100, 6, false},
      {0, 0, 7, true},  // in the corner: its centre's windows still lie inside the grid
      {0, 0, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.col << " side " << c.side);
    std::vector<uint8_t> grid(kOccluderCells, 0);
    for (int r = c.row; r < c.row + c.side; ++r) {
      for (int k = c.col; k < c.col + c.side; ++k) grid[r * 256 + k] = 1;
    }
    const std::vector<uint8_t> before = grid;
    open_mask(grid);
    if (c.survives) {
      EXPECT_EQ(grid, before);
    } else {
      EXPECT_EQ(std::count(grid.begin(), grid.end(), 1), 0);
    }
  }
}

TEST(OccluderPolygon, FillsCellCentresBetweenCrossingsAndSkipsNonNumbers) {
  std::vector<uint8_t> grid(kOccluderCells, 0);
  const std::vector<std::array<float, 2>> square = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  fill_polygon(square, grid);
  EXPECT_EQ(std::count(grid.begin(), grid.end(), 1), 100);
  EXPECT_EQ(grid[10 * 256 + 10], 1);
  EXPECT_EQ(grid[19 * 256 + 19], 1);
  EXPECT_EQ(grid[20 * 256 + 15], 0);

  // Off the grid and through non-numbers: clipped to the grid, no crash.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<uint8_t> other(kOccluderCells, 0);
  const std::vector<std::array<float, 2>> wild = {{-1e30f, 5}, {1e30f, 5}, {1e30f, 7}, {nan, nan}, {-1e30f, 7}};
  fill_polygon(wild, other);
  EXPECT_LE(std::count(other.begin(), other.end(), 1), 2 * 256);
}

TEST(OccluderInput, SamplesPerAxisFollowTheFaceSize) {
  for (auto [width, k] : {std::pair{600.0f, 4}, std::pair{100.0f, 1}, std::pair{300.0f, 3}}) {
    SCOPED_TRACE(width);
    const OccluderSquare sq = occluder_square(test::canonical_landmarks(960, 540, width));
    EXPECT_EQ(occluder_samples(sq.x1 - sq.x0), k);
  }
  EXPECT_EQ(occluder_samples(std::numeric_limits<float>::quiet_NaN()), 1);
  EXPECT_EQ(occluder_samples(1e30f), 4);
}

TEST(OccluderInput, CellsOutsideTheFrameAreBlackAndEdgeCellsAverageWithZeros) {
  const Frame f = test::uniform_frame(640, 480, 4, {255, 255, 255});
  std::vector<float> input(kOccluderInputValues);
  occluder_input(f, OccluderSquare{-256, 0, 256, 512}, input);  // 2 frame pixels per cell, k = 2
  EXPECT_EQ(input[(100 * 256 + 10) * 3], -1.0f);                // left of the frame
  EXPECT_EQ(input[(100 * 256 + 200) * 3], 1.0f);                // inside
  EXPECT_EQ(input[(250 * 256 + 200) * 3], -1.0f);               // below the frame
  occluder_input(f, OccluderSquare{-1, 0, 255, 256}, input);    // 1 pixel per cell, shifted by one
  EXPECT_EQ(input[0], -1.0f);
  occluder_input(f, OccluderSquare{-1, 0, 767, 768}, input);  // 3 per cell, one column of them outside
  EXPECT_NEAR(input[0], (255.0f * 6 / 9) / 127.5f - 1, 1e-6);
}

// A drawn scene: grey background, a skin-coloured face on its outline, a green hand over the mouth
// reaching below the chin, red glasses across the eyes.
struct Scene {
  Frame frame = test::uniform_frame(640, 480, 3, {128, 128, 128});
  FaceLandmarks lm = test::canonical_landmarks(320, 230, 200);
  Scene() {
    std::vector<std::array<float, 2>> outline;
    for (int i : {10,  338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288, 397, 365, 379, 378, 400, 377,
                  152, 148, 176, 149, 150, 136, 172, 58,  132, 93,  234, 127, 162, 21,  54,  103, 67,  109}) {
      outline.push_back({lm.x(i), lm.y(i)});
    }
    test::paint_polygon(frame, outline, {220, 170, 140});
    test::paint_rect(frame, lm.x(61) - 5, lm.y(13) - 12, lm.x(291) + 5, lm.y(152) + 60, {0, 255, 0});
    test::paint_rect(frame, lm.x(33) - 8, lm.y(159) - 6, lm.x(263) + 8, lm.y(145) + 10, {255, 0, 0});
  }
};

class OccluderStepTest : public testing::Test {
 protected:
  std::mutex occluder_mutex_, tap_mutex_;
  OccluderState state_;
  std::optional<RecorderTap> tap_;
  std::atomic<bool> wants_{true};
  vz::test::TempDir cache_;
  std::filesystem::path models_ = kModels;
  std::filesystem::path cache_dir_ = cache_.path();
  OccluderContext context() { return {occluder_mutex_, state_, tap_mutex_, tap_, wants_, models_, cache_dir_}; }
  uint8_t mask_at(const OccluderMask& m, float x, float y) {
    const float f = 256.0f / (m.x1 - m.x0);
    return m.mask[static_cast<int>((y - m.y0) * f) * 256 + static_cast<int>((x - m.x0) * f)];
  }
};

TEST_F(OccluderStepTest, HandJoinedToTheFaceIsAnOccluderAndGlassesAreNot) {
  const Scene s;
  auto m = occluder_step(context(), s.frame, &s.lm, 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size, 256u);
  EXPECT_EQ(mask_at(*m, s.lm.x(13), s.lm.y(13)), 255);         // mouth, under the hand
  EXPECT_EQ(mask_at(*m, s.lm.x(152), s.lm.y(152) + 20), 255);  // the hand below the chin
  for (int eye : {33, 263, 159, 386}) EXPECT_EQ(mask_at(*m, s.lm.x(eye), s.lm.y(eye)), 0) << eye;
  EXPECT_EQ(mask_at(*m, s.lm.x(4), s.lm.y(4)), 0);  // bare nose skin
  EXPECT_EQ(mask_at(*m, m->x0 + 2, m->y0 + 2), 0);  // outside the outer outline
  EXPECT_TRUE(
      std::filesystem::is_directory(model_cache_dir(kModels / "selfie_multiclass.onnx", "coreml-nn-gpu", cache_dir_)));

  // The model's other layout has the same size and passes.
  OccluderState nchw_state;
  std::filesystem::path nchw = kModels / "occluder_nchw";
  OccluderContext c2{occluder_mutex_, nchw_state, tap_mutex_, tap_, wants_, nchw, cache_dir_};
  EXPECT_TRUE(occluder_step(c2, s.frame, &s.lm, 0));
  EXPECT_FALSE(nchw_state.off);
}

TEST_F(OccluderStepTest, ReportsCoveredRegionsEveryThirdOfASecondWhileRecording) {
  const Scene s;
  wants_ = false;
  std::vector<std::pair<int32_t, double>> reports;
  tap_ = RecorderTap{[] { return true; }, [&](int32_t bits, double t) { reports.emplace_back(bits, t); }};
  for (double t : {1000.0, 1100.0, 1332.9, 1333.0, 1500.0, 1666.0, 1700.0}) {
    EXPECT_FALSE(occluder_step(context(), s.frame, &s.lm, t)) << t;
  }
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].second, 1000.0);
  EXPECT_EQ(reports[1].second, 1333.0);
  EXPECT_EQ(reports[2].second, 1666.0);
  EXPECT_TRUE(reports[0].first & (1 << 4));   // mouth and chin under the hand
  EXPECT_FALSE(reports[0].first & (1 << 2));  // glasses do not cover the eyes
  EXPECT_FALSE(reports[0].first & (1 << 0));  // forehead free

  // Not recording: nothing to do, and the model never runs.
  OccluderState idle;
  tap_->recording = [] { return false; };
  OccluderContext c2{occluder_mutex_, idle, tap_mutex_, tap_, wants_, models_, cache_dir_};
  EXPECT_FALSE(occluder_step(c2, s.frame, &s.lm, 5000));
  EXPECT_FALSE(idle.session);
  EXPECT_FALSE(idle.off);
}

TEST_F(OccluderStepTest, WithoutLandmarksNeitherLockIsTaken) {
  const Scene s;
  std::lock_guard a(occluder_mutex_);
  std::lock_guard b(tap_mutex_);
  auto step = std::async(std::launch::async, [&] { return occluder_step(context(), s.frame, nullptr, 0); });
  EXPECT_FALSE(step.get());  // would hang here if the step took a lock
}

TEST_F(OccluderStepTest, MissingModelIsReportedOnceAndTurnsTheOccluderOff) {
  const Scene s;
  vz::test::TempDir empty;
  models_ = empty.path();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(occluder_step(context(), s.frame, &s.lm, 0));
  EXPECT_FALSE(occluder_step(context(), s.frame, &s.lm, 33));
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string line = "vz_engine: no occluder (" + (empty.path() / "selfie_multiclass.onnx").string() +
                           " is missing): the sliders will edit a hand over the face too\n";
  EXPECT_EQ(count_of(log, line), 1u) << log;
  EXPECT_EQ(count_of(log, "vz_engine:"), 1u) << log;
  EXPECT_TRUE(state_.off);
}

TEST_F(OccluderStepTest, WrongOutputSizeTurnsItOffWithTheShape) {
  const Scene s;
  models_ = kModels / "occluder_wrong_size";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(occluder_step(context(), s.frame, &s.lm, 0));
  EXPECT_FALSE(occluder_step(context(), s.frame, &s.lm, 33));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log,
                     "vz_engine: the occluder failed, off from now: the occluder's model gave "
                     "[1, 256, 256, 5], not [1, 256, 256, 6]\n"),
            1u)
      << log;
  EXPECT_TRUE(state_.off);
  EXPECT_FALSE(state_.session);
}

TEST_F(OccluderStepTest, CacheFolderThatCannotBeMadeTurnsItOff) {
  const Scene s;
  vz::test::write_text(cache_.path() / "blocked", "a file where a folder should be");
  cache_dir_ = cache_.path() / "blocked";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(occluder_step(context(), s.frame, &s.lm, 0));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(log, "vz_engine: no occluder, the sliders will edit a hand over the face too: "), 1u) << log;
  EXPECT_TRUE(state_.off);
}

TEST(OccluderMask, NonNumbersNeverBecomeIndices) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  FaceLandmarks lm = test::canonical_landmarks(320, 240, 200);
  lm.points[2 * 33] = nan;
  lm.points[2 * 10 + 1] = nan;
  const OccluderSquare sq = occluder_square(lm);
  std::vector<float> logits(kOccluderCells * kOccluderClasses, 0.0f);
  logits[7] = nan;
  std::vector<uint8_t> mask(kOccluderCells, 9);
  occluder_mask(logits, lm, sq, mask);
  EXPECT_EQ(occluder_report_bits(mask, lm, sq) & ~0x3f, 0);
  FaceLandmarks all_nan;
  all_nan.points.assign(kLandmarkValues, nan);
  const OccluderSquare bad = occluder_square(all_nan);
  occluder_mask(logits, all_nan, bad, mask);
  EXPECT_EQ(occluder_report_bits(mask, all_nan, bad), 0);
}

}  // namespace
}  // namespace vz::engine
