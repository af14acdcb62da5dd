// The eye take's record (take.json) and the measurement and summary of a take.
#include "vz/engine/eye_take.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "engine_fixtures.h"
#include "vz/engine/eye_measure.h"
#include "vz/test/temp_dir.h"

namespace vz::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<float> face_values(float cx = 640, float cy = 360, float width = 300) {
  return test::canonical_landmarks(cx, cy, width).points;
}

// Moves both irises (468-477) by (dx, dy) pixels.
std::vector<float> looking(std::vector<float> l, float dx, float dy) {
  for (std::size_t i = 468; i < 478; ++i) l[2 * i] += dx, l[2 * i + 1] += dy;
  return l;
}

TEST(TakeJson, OneSecondTakeHasTheseBytes) {
  Take take;
  take.w = 1280;
  take.h = 720;
  take.end_ms = 1001;
  take.frames = {{0, std::nullopt}, {33, std::vector<float>{0.1f, 2.0f}}};
  take.segs = {{0, 1001, SegKind::kCamera, std::nullopt}};
  EXPECT_EQ(take_json(take), R"({"w":1280,"h":720,"cue_ms":0.0,"end_ms":1001.0,"frames":[[0.0,null],[33.0,[0.1,2.0]]],)"
                             R"("segs":[{"kind":"camera","from_ms":0.0,"to_ms":1001.0}]})");
  take.segs[0].dot = DotPath{{{0.25f, 0.5f}, {1, 0}}};
  take.screen = ScreenPoint{1440, 900};
  take.frames[1].landmarks->push_back(std::numeric_limits<float>::quiet_NaN());
  EXPECT_THAT(take_json(take), HasSubstr(R"([33.0,[0.1,2.0,null]])"));
  EXPECT_THAT(take_json(take), HasSubstr(R"("to_ms":1001.0,"dot":[[0.25,0.5],[1.0,0.0]]}],"screen":[1440.0,900.0]})"));
}

TEST(TakeJson, WriteThenReadGivesTheSameTake) {
  Take take;
  take.w = 640;
  take.h = 480;
  take.end_ms = 67;
  take.frames = {{0, face_values()}, {33, std::nullopt}, {66, face_values(300, 200, 120)}};
  take.segs = {{0, 33, SegKind::kDot, DotPath{{{0.1f, 0.2f}, {0.3f, 0.4f}}}}, {33, 67, SegKind::kWait, std::nullopt}};
  take.screen = ScreenPoint{1920, 1080};
  auto back = parse_take_json(take_json(take));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, take);
}

TEST(TakeJson, ReaderRulesAndTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: reads
  };
  const std::string frames = R"("frames":[[0,null]])";
  const Case cases[] = {
      {"missing w", R"({"h":1,"end_ms":1,)" + frames + "}", "missing field `w`"},
      {"duplicate frames", R"({"w":1,"h":1,"end_ms":1,)" + frames + "," + frames + "}", "duplicate field `frames`"},
      {"capital kind", R"({"w":1,"h":1,"end_ms":1,)" + frames + R"(,"segs":[{"kind":"Camera","from_ms":0,"to_ms":1}]})",
       "unknown variant `Camera`, expected one of `camera`, `turn`, `dot`, `screen`, `wait`"},
      {"negative w", R"({"w":-1,"h":1,"end_ms":1,)" + frames + "}", "invalid"},
      {"fractional w", R"({"w":1.5,"h":1,"end_ms":1,)" + frames + "}", "invalid"},
      {"null landmark", R"({"w":1,"h":1,"end_ms":1,"frames":[[0,[1.0,null]]]})", "invalid type: null"},
      {"segment without to_ms", R"({"w":1,"h":1,"end_ms":1,)" + frames + R"(,"segs":[{"kind":"dot","from_ms":0}]})",
       "missing field `to_ms`"},
      {"not JSON", R"({"w":1,)", "unexpected end of text"},
      {"defaults and unknown keys", R"({"w":2,"h":3,"end_ms":1,"x":[1,{}],)" + frames + "}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto take = parse_take_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(take) << take.error();
      EXPECT_EQ(take->w, 2u);
      EXPECT_EQ(take->cue_ms, 0.0);
      EXPECT_TRUE(take->segs.empty());
      EXPECT_FALSE(take->screen);
    } else {
      ASSERT_FALSE(take);
      EXPECT_THAT(take.error(), HasSubstr(c.error));
    }
  }
}

TEST(TakeJson, IntegerTimesAndANullDotRead) {
  auto take = parse_take_json(
      R"({"w":1,"h":1,"end_ms":9,"frames":[],"segs":[{"kind":"turn","from_ms":5,"to_ms":9,"dot":null}],"screen":null})");
  ASSERT_TRUE(take) << take.error();
  ASSERT_EQ(take->segs.size(), 1u);
  EXPECT_EQ(take->segs[0].from_ms, 5.0);
  EXPECT_EQ(take->segs[0].kind, SegKind::kTurn);
  EXPECT_FALSE(take->segs[0].dot);
  EXPECT_FALSE(take->screen);
}

TEST(TakeJson, FilesAboveTheCapAreRefusedUnread) {
  vz::test::TempDir dir;
  const auto path = dir.path() / "take.json";
  std::ofstream(path) << R"({"w":1,"h":1,"end_ms":1,"frames":[]})";
  EXPECT_TRUE(read_take_file(path));
  std::filesystem::resize_file(path, kMaxTakeFileBytes + 1);
  auto refused = read_take_file(path);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("larger than 128 MiB"));
  EXPECT_THAT(read_take_file(dir.path() / "none.json").error(), StartsWith((dir.path() / "none.json").string()));
}

TEST(EyeMeasure, MediansTakeTheUpperMiddleInTotalOrder) {
  const std::vector<EyePoints> points = {{3, -0.0f, 1, 5}, {1, 0.0f, 2, 5}, {2, -1, 3, 5}, {4, 1, 4, 5}};
  const EyePoints m = median_eye_points(points);
  EXPECT_EQ(m[0], 3);
  EXPECT_EQ(m[1], 0.0f);
  EXPECT_FALSE(std::signbit(m[1]));  // -0 sorts below +0
  EXPECT_EQ(m[2], 3);
  EXPECT_EQ(median_eye_points({}), (EyePoints{0, 0, 0, 0}));
}

TEST(EyeMeasure, LookingSidewaysGivesOppositeXSignsAndOpenEyesPass) {
  const std::vector<float> face = face_values();
  EXPECT_TRUE(eyes_open(face));
  const EyePoints ahead = eye_axis_coords(face);
  const EyePoints right = eye_axis_coords(looking(face, 6, 0));
  EXPECT_GT(right[0] - ahead[0], 0.0f);
  EXPECT_LT(right[2] - ahead[2], 0.0f);
  EXPECT_NEAR(right[0] - ahead[0], -(right[2] - ahead[2]), 1e-3f);
  // A lid distance of 0.19 corner distances closes the eye; 0.2 is open.
  for (auto [ratio, open] : {std::pair{0.19f, false}, std::pair{0.2f, true}}) {
    std::vector<float> l = face;
    for (auto [up, down, a, b] : {std::array<std::size_t, 4>{159, 145, 33, 133}, {386, 374, 263, 362}}) {
      const float corners = std::hypot(l[2 * a] - l[2 * b], l[2 * a + 1] - l[2 * b + 1]);
      l[2 * down] = l[2 * up];
      l[2 * down + 1] = l[2 * up + 1] + ratio * corners * 1.0001f;
    }
    EXPECT_EQ(eyes_open(l), open) << ratio;
  }
}

// Frames every 33 ms over [from, to) with `landmarks` at time t.
void add_frames(Take& take, double from, double to, const std::function<std::vector<float>(double)>& landmarks) {
  for (double t = from; t < to; t += 33) take.frames.push_back({t, landmarks(t)});
}

TEST(TakeSummary, Table) {
  const std::vector<float> face = face_values();
  {
    SCOPED_TRACE("no frames");
    EXPECT_EQ(take_summary(Take{}), (EyeSummary{0, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
  }
  {
    SCOPED_TRACE("no camera segment");
    Take take;
    take.segs = {{0, 3000, SegKind::kTurn, std::nullopt}, {3000, 6000, SegKind::kScreen, std::nullopt}};
    add_frames(take, 0, 6000, [&](double) { return face; });
    take.end_ms = take.frames.back().t_ms + 1;
    const EyeSummary s = take_summary(take);
    EXPECT_EQ(s.cam_spread, 1.0f);
    EXPECT_EQ(s.turn_spread, 0.0f);
    EXPECT_EQ(s.screen_off, 0.0f);
    EXPECT_EQ(s.turn_open, 1.0f);
    EXPECT_EQ(s.face, 1.0f);
  }
  {
    SCOPED_TRACE("settling time and waits count only in frames");
    Take take;
    take.segs = {{0, 690, SegKind::kCamera, std::nullopt}, {690, 2000, SegKind::kWait, std::nullopt}};
    add_frames(take, 0, 2000, [&](double) { return face; });
    take.end_ms = take.frames.back().t_ms + 1;
    const EyeSummary s = take_summary(take);
    EXPECT_EQ(s.frames, take.frames.size());
    EXPECT_EQ(s.cam_open, 0.0f);
    EXPECT_EQ(s.face, 1.0f);  // faces in all frames, as no frame lies in a usable part
    EXPECT_FLOAT_EQ(s.seconds, static_cast<float>(take.frames.back().t_ms / 1000));
  }
  {
    SCOPED_TRACE("a still dot, and vertical following");
    Take still;
    still.segs = {{0, 3000, SegKind::kCamera, std::nullopt},
                  {3000, 8000, SegKind::kDot, DotPath{{{0.5f, 0.5f}, {0.5f, 0.5f}}}}};
    add_frames(still, 0, 8000, [&](double t) { return looking(face, 0, t < 3000 ? 0.0f : std::fmod(t, 7.0f)); });
    still.end_ms = still.frames.back().t_ms + 1;
    EXPECT_EQ(take_summary(still).dot_follow, 0.0f);

    Take follow = still;
    follow.segs[1].dot = DotPath{{{0.5f, 0.0f}, {0.5f, 1.0f}}};
    follow.frames.clear();
    add_frames(follow, 0, 8000, [&](double t) {
      const float along = t < 3700 ? 0.0f : static_cast<float>((t - 3700) / 4300);
      return looking(face, 0, 8 * along);
    });
    const EyeSummary s = take_summary(follow);
    EXPECT_GT(s.dot_follow, 0.95f);
    EXPECT_GT(s.screen_off, 0.0f);
    EXPECT_EQ(s.screen_open, 1.0f);
    EXPECT_LT(s.cam_spread, 1e-3f);
  }
  {
    SCOPED_TRACE("a landmark list of another length is no face");
    Take take;
    take.segs = {{0, 3000, SegKind::kTurn, std::nullopt}};
    add_frames(take, 0, 3000, [&](double) { return std::vector<float>(face.begin(), face.end() - 2); });
    take.end_ms = take.frames.back().t_ms + 1;
    EXPECT_EQ(take_summary(take).face, 0.0f);
  }
}

}  // namespace
}  // namespace vz::engine
