#include "vz/collect/recorder/track.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::collect::build_track;
using vz::collect::merge_track_row;
using vz::collect::round_to;
using vz::collect::Track;
using vz::collect::TrackRow;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

TrackRow face_row(double t_ms) {
  TrackRow row;
  row.t_ms = t_ms;
  row.head = std::array<float, 4>{0.31f, 0.22f, 0.58f, 0.71f};
  row.head_p = 0.97f;
  row.face = true;
  row.yaw = -4.5f;
  row.pitch = 2.25f;
  row.roll = 0.5f;
  row.face_h = 0.31f;
  row.face_cx = 0.44f;
  row.face_cy = 0.45f;
  row.face_luma = 0.52f;
  row.bg_luma = 0.38f;
  return row;
}

TEST(TrackRowLine, WritesShortestFormsAndReadsBack) {
  TrackRow row = face_row(51034.2);
  EXPECT_EQ(TrackRow::line(1033.3, row),
            R"([1033.3,{"t_ms":51034.2,"head":[0.31,0.22,0.58,0.71],"head_p":0.97,"crop_x":null,)"
            R"("fade":null,"face":true,"yaw":-4.5,"pitch":2.25,"roll":0.5,"face_h":0.31,"face_cx":0.44,)"
            R"("face_cy":0.45,"face_luma":0.52,"bg_luma":0.38,"hand":null}])"
            "\n");
  EXPECT_EQ(TrackRow::line(1033.3, std::nullopt), "[1033.3,null]\n");
  row.hand = 3;
  row.hand_only = true;
  row.crop_x = 1e21;
  row.fade = 1e-7;
  const std::string line = TrackRow::line(0, row);
  EXPECT_NE(line.find(R"("crop_x":1e21,"fade":1e-7)"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("hand":3,"hand_only":true})"), std::string::npos) << line;
  auto back = TrackRow::deserialize(line);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->first, 0.0);
  EXPECT_EQ(back->second, row);
  auto empty = TrackRow::deserialize("[1033.3,null]");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->first, 1033.3);
  EXPECT_FALSE(empty->second);
}

TEST(TrackRowLine, RejectsBadLines) {
  const char* cases[] = {
      "[1,null,3]",
      R"(["1",null])",
      R"([1,{"t_ms":1,"face":true,"face_h":0,"face_cx":0,"face_cy":0}])",  // no bg_luma
      R"([1,{"t_ms":1,"face":true,"face_h":0,"face_cx":0,"face_cy":0,"bg_luma":0,"head":[1,2,3]}])",
      R"([1,{"t_ms":1,"face":true,"face_h":0,"face_cx":0,"face_cy":0,"bg_luma":0,"hand":256}])",
      R"([1,{"t_ms":1,"face":true,"face_h":0,"face_cx":0,"face_cy":0,"bg_luma":0,"hand":1.5}])",
  };
  for (const char* line : cases) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(TrackRow::deserialize(line));
  }
  EXPECT_TRUE(TrackRow::deserialize(
      R"([1,{"t_ms":1,"face":false,"face_h":0,"face_cx":0,"face_cy":0,"bg_luma":0,"extra":[]}])"));
}

TEST(TrackRowMerge, HandOnlyRowsMergeBothWays) {
  TrackRow full = face_row(10);
  full.hand = 1;
  TrackRow hand_only;
  hand_only.t_ms = 10;
  hand_only.hand_only = true;
  hand_only.hand = 5;

  // A hand-only row for a frame with a full row changes only the hand.
  std::optional<TrackRow> slot = full;
  merge_track_row(slot, hand_only);
  TrackRow expected = full;
  expected.hand = 5;
  EXPECT_EQ(slot, expected);

  // A full row after a hand-only one keeps the hand code already there.
  slot = hand_only;
  TrackRow newer = face_row(10);
  newer.hand = 2;
  merge_track_row(slot, newer);
  ASSERT_TRUE(slot);
  EXPECT_FALSE(slot->hand_only);
  EXPECT_EQ(slot->hand, 5);
  EXPECT_TRUE(slot->face);

  // A hand-only row without a hand keeps the old one.
  slot = full;
  hand_only.hand.reset();
  merge_track_row(slot, hand_only);
  EXPECT_EQ(slot->hand, 1);
  std::optional<TrackRow> empty;
  merge_track_row(empty, hand_only);
  EXPECT_EQ(empty, hand_only);
}

TEST(BuildTrack, ColumnsGapsCentresAndMotion) {
  std::vector<double> pts = {0, 33.35, 66.7, 100, 133.3, 133.3, 166.6};
  std::vector<std::optional<TrackRow>> rows(pts.size());
  rows[0] = face_row(0);
  rows[0]->fade = 0.123456;
  TrackRow moved = face_row(33);
  moved.head = std::array<float, 4>{0.41f, 0.22f, 0.68f, 0.71f};  // 0.1 of 640 px to the right
  rows[1] = moved;
  // 2: no row (a gap). 3: hand-only (also a gap, though it carries a head).
  rows[3] = face_row(100);
  rows[3]->hand_only = true;
  rows[3]->hand = 4;
  // 4: face without head: centre from the face. 5: neither: 0.5.
  rows[4] = face_row(133);
  rows[4]->head.reset();
  rows[5] = face_row(133);
  rows[5]->head.reset();
  rows[5]->face = false;
  rows[6] = face_row(166);
  const Track track = build_track(pts, rows, 640, 480, false, 29.97003);
  EXPECT_EQ(track.fps, 29.97);
  EXPECT_EQ(track.n, 7u);
  const auto& c = track.cols;
  EXPECT_EQ(c.pts_ms, (std::vector<double>{0, 33.4, 66.7, 100, 133.3, 133.3, 166.6}));
  EXPECT_FALSE(c.fade[0]);  // not a student part
  EXPECT_EQ(c.face, (std::vector<bool>{true, true, false, false, true, false, true}));
  EXPECT_EQ(c.cx[2], 0.0);
  EXPECT_EQ(c.cx[3], 0.0);
  EXPECT_EQ(c.bg_luma[3], 0.0);
  EXPECT_EQ(c.cx[4], 0.44);
  EXPECT_EQ(c.cy[4], 0.45);
  EXPECT_EQ(c.cx[5], 0.5);
  EXPECT_EQ(c.cy[5], 0.5);
  EXPECT_FALSE(c.yaw[5]);
  EXPECT_EQ(c.face_h[5], 0.0);
  // Head moved 0.1 x 640 = 64 px over a head 0.27 x 640 = 172.8 px wide in 33.35 ms.
  EXPECT_EQ(c.motion[1], round_to(64.0 / (0.27 * 640) / 0.03335, 3));
  EXPECT_NEAR(c.motion[1], 11.105, 0.002);
  EXPECT_EQ(c.motion[6], 0.0);  // the frame before had no head
  EXPECT_TRUE(c.hand.empty());  // no frame with a face has a hand
}

TEST(BuildTrack, EqualTimesGiveNoMotionAndHandColumnAppearsWithOneValue) {
  std::vector<double> pts = {10, 10, 20};
  std::vector<std::optional<TrackRow>> rows = {face_row(10), face_row(10), face_row(20)};
  rows[1]->head = std::array<float, 4>{0.5f, 0.5f, 0.6f, 0.6f};
  rows[2]->hand = 7;
  const Track track = build_track(pts, rows, 320, 240, true, 30);
  EXPECT_EQ(track.cols.motion[1], 0.0);
  EXPECT_GT(track.cols.motion[2], 0.0);
  EXPECT_EQ(track.cols.hand, (std::vector<std::optional<std::uint8_t>>{std::nullopt, std::nullopt, 7}));
}

TEST(Rounding, HalvesAwayFromZero) {
  EXPECT_EQ(round_to(0.25, 1), 0.3);
  EXPECT_EQ(round_to(-0.25, 1), -0.3);
  EXPECT_EQ(round_to(29.97003, 2), 29.97);
}

class TrackFileTest : public testing::Test {
 protected:
  TempDir dir_;
  fs::path file_ = dir_.path() / "track.json";
};

TEST_F(TrackFileTest, SaveLoadRoundTripsByteForByte) {
  std::vector<double> pts = {0, 33.3, 66.7};
  std::vector<std::optional<TrackRow>> rows = {face_row(0), std::nullopt, face_row(66)};
  rows[0]->hand = 2;
  Track track = build_track(pts, rows, 640, 480, false, 30);
  track.place = vz::collect::PlaceBlock{
      "dinov2s-bg-1",
      2,
      {{0, {0.1f, 1e-7f}, std::nullopt, std::nullopt},
       {2, {0.5f, 0.25f}, std::vector<float>{1, 2}, std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}}}};
  ASSERT_TRUE(track.save(file_));
  const std::string text = read_text(file_);
  EXPECT_TRUE(text.starts_with(
      R"({"version":1,"fps":30.0,"w":640,"h":480,"n":3,"student":false,"cols":{"pts_ms":[0.0,33.3,66.7],)"))
      << text;
  EXPECT_NE(text.find(R"("hand":[2,null,null]})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"frame":0,"fp":[0.1,1e-7]})"), std::string::npos) << text;
  auto loaded = Track::load(file_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, track);
  EXPECT_EQ(loaded->serialize(), text);
}

TEST_F(TrackFileTest, RowlessRecordingHasNoHandKeyAndLoads) {
  std::vector<double> pts = {0, 33.3};
  std::vector<std::optional<TrackRow>> rows(2);
  const Track track = build_track(pts, rows, 320, 240, false, 30);
  ASSERT_TRUE(track.save(file_));
  EXPECT_EQ(read_text(file_).find("\"hand\""), std::string::npos);
  auto loaded = Track::load(file_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->cols.hand.empty());
  EXPECT_FALSE(loaded->place);
}

TEST_F(TrackFileTest, ColumnLengthsAreCheckedByLoadOnly) {
  const std::string text =
      R"({"version":1,"fps":30.0,"w":2,"h":2,"n":2,"student":false,"cols":{"pts_ms":[0.0,1.0],)"
      R"("head":[null,null],"head_p":[null,null],"crop_x":[null,null],"fade":[null,null],)"
      R"("face":[false],"yaw":[null,null],"pitch":[null,null],"roll":[null,null],"face_h":[0,0],)"
      R"("cx":[0,0],"cy":[0,0],"face_luma":[null,null],"bg_luma":[0,0],"motion":[0,0],"hand":[1]}})";
  EXPECT_TRUE(Track::parse(text));
  write_text(file_, text);
  auto loaded = Track::load(file_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            file_.string() + ": columns aren't all n = 2 long: [2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2]");
}

TEST_F(TrackFileTest, ParseChecksTypesAndRecords) {
  const std::string cols =
      R"({"pts_ms":[0.0],"head":[null],"head_p":[null],"crop_x":[null],"fade":[null],"face":[false],)"
      R"("yaw":[null],"pitch":[null],"roll":[null],"face_h":[0],"cx":[0],"cy":[0],"face_luma":[null],)"
      R"("bg_luma":[0],"motion":[0]})";
  const std::string head = R"({"version":1,"fps":30.0,"w":2,"h":2,"n":1,"student":false,"cols":)";
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  };
  auto replace = [&](std::string from, std::string to) {
    std::string t = cols;
    t.replace(t.find(from), from.size(), to);
    return head + t + "}";
  };
  const Case cases[] = {
      {head + cols + "}", ""},
      {head + cols + R"(,"place":null})", ""},
      {head + cols + R"(,"extra":[1]})", ""},
      {R"([1,30.0,2,2,1,false,)" + cols + ",null]", ""},
      {R"([1,30.0,2])", "invalid length 3, expected struct Track with 8 elements"},
      {R"({"version":1})", "missing field `fps`"},
      {R"("x")", "invalid type: string \"x\", expected struct Track"},
      {head + cols + "} x", "trailing characters"},
      {R"({"version":1,"n":1,"n":2})", "n"},
      {replace(R"("pts_ms":[0.0])", R"("pts_ms":[null])"), "pts_ms"},
      {replace(R"("head":[null])", R"("head":[[1,2,3]])"), "an array of length 4"},
      {head + R"([[0.0]])" + "}", "invalid length 1, expected struct Cols with 16 elements"},
      {head + cols + R"(,"place":{"model":"m","dim":2,"samples":[{"frame":0,"fp":[null]}]}})", "fp"},
      {head + cols + R"(,"place":{"model":"m","dim":2,"samples":[[0]]}})",
       "invalid length 1, expected struct Sample with 4 elements"},
      {head + cols + R"(,"place":7})", "expected struct Block"},
      {head + cols + R"(,"place":["m"]})", "invalid length 1, expected struct Block with 3 elements"},
      {head + R"(7})", "expected struct Cols"},
      {replace(R"("motion":[0])", R"("motion":[0],"hand":[255])"), ""},
      {replace(R"("motion":[0])", R"("motion":[0],"hand":[null])"), ""},
      {replace(R"("motion":[0])", R"("motion":[0],"hand":[256])"), "hand"},
      {replace(R"("motion":[0])", R"("motion":[0],"hand":[-1])"), "hand"},
      {replace(R"("face_h":[0])", R"("face_h":[null])"), "face_h"},
      {replace(R"("cx":[0])", R"("cx":[null])"), "cx"},
      {replace(R"("motion":[0])", R"("motion":[null])"), "motion"},
      {replace(R"("face":[false])", R"("face":[null])"), "face"},
      {replace(R"("yaw":[null])", R"("yaw":[1.5])"), ""},
      {head + cols + R"(,"place":{"model":"m","dim":2,"samples":[{"frame":0,"fp":[1],"person":[null]}]}})", "person"},
      {head + cols + R"(,"place":{"model":"m","dim":2,"samples":[{"frame":0,"fp":[1],"rgb":[1,null,1,1,1,1]}]}})",
       "rgb"},
      {head + cols + R"(,"place":{"model":"m","dim":2,"samples":[{"frame":-1,"fp":[1]}]}})", "frame"},
      {head + cols + R"(,"place":{"model":"m","dim":2,"samples":[{"frame":0,"fp":[1],"rgb":[1,1,1,1,1]}]}})", "6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto track = Track::parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(track) << track.error();
    } else {
      ASSERT_FALSE(track);
      EXPECT_NE(track.error().find(c.error), std::string::npos) << track.error();
    }
  }
  auto missing = Track::load(dir_.path() / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with((dir_.path() / "none.json").string() + ": ")) << missing.error();
}

}  // namespace
