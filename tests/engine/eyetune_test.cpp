// The eye-model comparison: bins of a take, the verdict and its statistics, and the scoring of
// decoded take frames with the stand-in eye and face models.
#include "vz/engine/eyetune.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine_fixtures.h"
#include "vz/engine/video_source.h"
#include "vz/test/temp_dir.h"

namespace vz::engine {
namespace {

Take take_with(std::vector<Seg> segs, double end_ms) {
  Take take;
  take.segs = std::move(segs);
  take.end_ms = end_ms;
  return take;
}

TEST(EyetuneBin, CuesSplitIntoTrainingAndHeldOutParts) {
  const Take camera = take_with({{1000, 5000, SegKind::kCamera, {}}}, 9000);
  const Take turn = take_with({{1000, 5000, SegKind::kTurn, {}}}, 9000);
  const Take screen = take_with({{2000, 8000, SegKind::kScreen, {}}}, 6000);  // held out from 5175
  const Take dot = take_with({{0, 500, SegKind::kWait, {}}, {1000, 5000, SegKind::kDot, {}}}, 9000);
  Take windows = take_with({{1000, 5000, SegKind::kCamera, {}}}, 9000);
  windows.windows = std::array<TakeWindow, 4>{{{0, 100}, {100, 200}, {1500, 2500}, {2500, 3000}}};
  Take old = take_with({}, 9000);
  old.cue_ms = 3000;
  struct Case {
    const Take* take;
    const char* name;
    double t;
    uint8_t bin;
  };
  const Case cases[] = {
      {&camera, "camera settling", 1500, kBinNone},
      {&camera, "camera", 1700, kBinCameraTrain},
      {&camera, "camera", 4174.9, kBinCameraTrain},
      {&camera, "camera", 4175, kBinCameraHeldOut},
      {&camera, "camera", 4999, kBinCameraHeldOut},
      {&camera, "camera end", 5000, kBinNone},
      {&turn, "turn without settling", 1000, kBinTurnTrain},
      {&turn, "turn", 3999, kBinTurnTrain},
      {&turn, "turn", 4000, kBinTurnHeldOut},
      {&screen, "screen cut by the take's end", 5174.9, kBinScreenTrain},
      {&screen, "screen cut by the take's end", 5175, kBinScreenHeldOut},
      {&screen, "screen cut by the take's end", 5999, kBinScreenHeldOut},
      {&screen, "screen after the take's end", 6000, kBinNone},
      {&dot, "wait", 200, kBinNone},
      {&dot, "between segments", 700, kBinNone},
      {&dot, "dot", 4500, kBinScreenHeldOut},
      {&windows, "window 2 over a camera segment", 2000, kBinScreenTrain},
      {&windows, "window 1", 150, kBinCameraHeldOut},
      {&windows, "no window", 4500, kBinNone},
      {&old, "no segments", 800, kBinCameraTrain},
      {&old, "no segments", 2500, kBinCameraHeldOut},
      {&old, "no segments", 3800, kBinScreenTrain},
      {&old, "no segments", 8500, kBinScreenHeldOut},
      {&old, "no segments", 500, kBinNone},
      {&old, "no segments", 3500, kBinNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eyetune_bin(*c.take, c.t), c.bin) << c.name << " at " << c.t;
  }
}

TEST(EyetuneVerdict, KeepsTheStockModelUnlessBetterOnBoth) {
  struct Case {
    std::optional<EyeScore> stock, own;
    bool better;
    const char* text;
  };
  const Case cases[] = {
      {EyeScore{20, 0.06f, 0.02f}, EyeScore{20, 0.05f, 0.03f}, false,
       "kept c2: screen 0.0500 vs c2 0.0600, at camera 0.0300 vs c2 0.0200"},
      {EyeScore{20, 0.06f, 0.02f}, EyeScore{20, 0.05f, 0.01f}, true,
       "own model better: screen 0.0500 < 0.0600, at camera 0.0100 < 0.0200"},
      {std::nullopt, EyeScore{20, 0.05f, 0.01f}, false, "kept c2: too few held-out frames to score"},
      {EyeScore{20, 0.06f, 0.02f}, std::nullopt, false, "kept c2: too few held-out frames to score"},
  };
  for (const Case& c : cases) {
    const auto [better, text] = eyetune_verdict(c.stock, c.own);
    EXPECT_EQ(better, c.better) << c.text;
    EXPECT_EQ(text, c.text);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(eyetune_verdict(EyeScore{20, nan, nan}, EyeScore{20, 0.01f, 0.01f}).first);
}

TEST(EyetuneStatistics, MedianAndRecordColumns) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<EyePointPair> records;
    float median;
  };
  const Case cases[] = {
      {"one record: the larger distance", {{{{3, 4}, {1, 0}}}}, 5},
      {"two records: the upper middle", {{{{1, 0}, {5, 0}}}, {{{3, 0}, {2, 0}}}}, 3},
      {"NaN sorts last", {{{{nan, 0}, {1, 0}}}, {{{2, 0}, {3, 0}}}}, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eyetune_median({0, 0}, {0, 0}, c.records), c.median) << c.name;
  }
  EXPECT_EQ(eyetune_median({1, 1}, {-1, -1}, std::vector<EyePointPair>{{{{4, 5}, {-1, -3}}}}), 5);
  EXPECT_THROW(eyetune_median({0, 0}, {0, 0}, {}), std::invalid_argument);

  const std::vector<std::array<float, 4>> records = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  EXPECT_EQ(eyetune_score_screen(records, 0), (std::vector<float>{1, 5}));
  EXPECT_EQ(eyetune_score_screen(records, 1), (std::vector<float>{2, 6}));
  EXPECT_EQ(eyetune_score_camera(records, 0), (std::vector<float>{3, 7}));
  EXPECT_EQ(eyetune_score_camera(records, 1), (std::vector<float>{4, 8}));
  EXPECT_THROW(eyetune_score_screen(records, 2), std::out_of_range);
  EXPECT_THROW(eyetune_score_camera(records, -1), std::out_of_range);
}

TEST(EyetuneLandmarks, FirstValuesMustAllBeNumbers) {
  core::Json full = core::Json::array();
  for (size_t i = 0; i < kLandmarkValues; ++i) full.push_back(i % 2 ? core::Json(i) : core::Json(i + 0.5));
  core::Json longer = full;
  longer.push_back("not read");
  core::Json short_list = full;
  short_list.erase(short_list.size() - 1);
  core::Json with_null = full;
  with_null[955] = nullptr;
  core::Json negative = full;
  negative[0] = -3;

  EXPECT_TRUE(landmarks_from_values(full));
  EXPECT_TRUE(landmarks_from_values(longer));
  EXPECT_FALSE(landmarks_from_values(short_list));
  EXPECT_FALSE(landmarks_from_values(with_null));
  EXPECT_FALSE(landmarks_from_values(core::Json::object()));
  const auto points = landmarks_from_values(negative);
  ASSERT_TRUE(points);
  EXPECT_EQ(points->points.size(), kLandmarkValues);
  EXPECT_EQ(points->x(0), -3.0f);
  EXPECT_EQ(points->y(477), 955.0f);
}

// A context over the stand-in models: the camera held out in [0, 100), the screen in [100, 200),
// the take ending at 300 ms; recorded landmarks every 1000 / 30 ms.
TuneContext context_for(const char* eye_model) {
  auto model = load_eye_model(test::kModels / eye_model, ExecProvider::kCpu, std::nullopt);
  EXPECT_TRUE(model) << model.error().message;
  auto tracker = load_face_models(test::kModels);
  EXPECT_TRUE(tracker) << tracker.error().message;
  TuneContext context;
  if (model) context.model = std::move(*model);
  if (tracker) context.tracker = std::move(*tracker);
  context.take.windows = std::array<TakeWindow, 4>{{{0, 0}, {0, 100}, {0, 0}, {100, 200}}};
  context.take.end_ms = 300;
  const FaceLandmarks face = test::canonical_landmarks(80, 60, 90);
  for (int n = 0; n < 12; ++n) context.take.frames.push_back({n * 1000.0 / 30, face.points});
  context.screen_offsets = {{{0.01f, 0}, {-0.01f, 0}}};
  return context;
}

TEST(EyetuneScoreFrame, SkipsWhatCannotBeMeasured) {
  const Frame white = test::uniform_frame(160, 120, 3, {255, 255, 255});
  TuneContext context = context_for("eye_y_inverse_t.onnx");

  // A frame recorded exactly 16 ms away does not count as this frame's.
  context.take.frames = {{66, context.take.frames[0].landmarks}};
  EXPECT_TRUE(eyetune_score_frame(context, 160, 120, white.pixels, 50));
  EXPECT_FALSE(context.model.last_t) << "the model did not run";
  // 15.9 ms away it does.
  EXPECT_TRUE(eyetune_score_frame(context, 160, 120, white.pixels, 50.1));
  EXPECT_TRUE(context.model.last_t);

  // Recorded landmarks too few, missing, or with closed eyes.
  TuneContext skipped = context_for("eye_y_inverse_t.onnx");
  std::vector<float> closed = *skipped.take.frames[0].landmarks;
  closed[2 * 145] = closed[2 * 159], closed[2 * 145 + 1] = closed[2 * 159 + 1];
  skipped.take.frames = {{0, std::vector<float>(955, 1.0f)}, {40, std::nullopt}, {80, closed}};
  for (double t : {0.0, 40.0, 80.0, 140.0}) {
    EXPECT_TRUE(eyetune_score_frame(skipped, 160, 120, white.pixels, t)) << t;
  }
  EXPECT_FALSE(skipped.model.last_t);
  // Outside the held-out parts only the take's end matters.
  EXPECT_TRUE(eyetune_score_frame(skipped, 160, 120, white.pixels, 250));
  EXPECT_FALSE(eyetune_score_frame(skipped, 160, 120, white.pixels, 300));
  EXPECT_TRUE(skipped.camera_errors.empty());
  EXPECT_TRUE(skipped.screen_errors.empty());
}

TEST(EyetuneScoreFrame, NewBinStartsAtFullStrength) {
  const Frame white = test::uniform_frame(160, 120, 3, {255, 255, 255});
  struct Case {
    const char* name;
    uint8_t last_bin;
    float strength;
  };
  const Case cases[] = {
      {"same bin ramps on", kBinCameraHeldOut, 0.2f + 33.0f / 90.0f},
      {"another bin starts at 1", kBinScreenHeldOut, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuneContext context = context_for("eye_y_inverse.onnx");
    context.last_bin = c.last_bin;
    context.model.strength = 0.2f;
    context.model.last_t = 33.6;
    EXPECT_TRUE(eyetune_score_frame(context, 160, 120, white.pixels, 66.6));
    EXPECT_NEAR(context.model.strength, c.strength, 1e-5);
    EXPECT_EQ(context.last_bin, kBinCameraHeldOut);
  }
}

TEST(EyetuneScoreFrame, ScoresADecodedTakeVideo) {
  vz::test::TempDir dir;
  const auto file = dir.path() / "take.mkv";
  ASSERT_EQ(test::make_video(file, "color=c=white:size=160x120:rate=30", 12), "");
  std::vector<CapturedFrame> frames;
  {
    auto video = open_video(file.string());
    ASSERT_TRUE(video) << video.error();
    while (auto captured = (*video)->queue().take()) frames.push_back(std::move(*captured));
  }
  ASSERT_EQ(frames.size(), 12u);
  struct Case {
    const char* model;
    bool fails;
  };
  for (const Case c : {Case{"eye_y_inverse_t.onnx", false}, Case{"eye_y_short.onnx", true}}) {
    SCOPED_TRACE(c.model);
    TuneContext context = context_for(c.model);
    int scored = 0;
    for (const CapturedFrame& captured : frames) {
      const Frame& f = captured.frame;
      ++scored;
      if (!eyetune_score_frame(context, f.width, f.height, f.pixels, captured.number * 1000.0 / 30)) break;
    }
    if (c.fails) {
      ASSERT_TRUE(context.error);
      EXPECT_NE(context.error->message.find("output y holds"), std::string::npos) << context.error->message;
      EXPECT_EQ(scored, 1) << "the first held-out frame stops the scoring";
      continue;
    }
    EXPECT_FALSE(context.error);
    EXPECT_EQ(scored, 10) << "frame 9 lies at the take's end";
    // Frames 0-2 are camera held-out, 3-5 screen held-out; two eyes each.
    ASSERT_EQ(context.camera_errors.size(), 6u);
    ASSERT_EQ(context.screen_errors.size(), 6u);
    for (float e : context.camera_errors) EXPECT_TRUE(std::isfinite(e));
    for (float e : context.screen_errors) EXPECT_TRUE(std::isfinite(e) && e > 0);
    EXPECT_EQ(context.last_bin, kBinScreenHeldOut);
  }
}

}  // namespace
}  // namespace vz::engine
