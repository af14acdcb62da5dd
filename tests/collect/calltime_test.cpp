#include "vz/collect/upload/calltime.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "vz/collect/recorder/track.h"
#include "vz/collect/select/track_measures.h"
#include "vz/collect/select/windows.h"
#include "vz/core/json.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;
using vz::collect::CallTime;
using vz::collect::CallTimeEntry;
using vz::collect::Track;
using vz::collect::update_calltime;
using vz::core::Json;
using vz::core::parse_json;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

struct Row {
  bool face = true;
  std::optional<double> yaw = 0, pitch = 0, face_luma = 0.5;
  double bg_luma = 0.5;
};

Track track_of(const std::vector<Row>& rows, double fps = 30) {
  Track t;
  t.fps = fps;
  t.n = rows.size();
  t.w = 320;
  t.h = 240;
  auto& c = t.cols;
  for (const Row& r : rows) {
    c.pts_ms.push_back(0);
    c.head.emplace_back();
    c.head_p.emplace_back();
    c.crop_x.emplace_back();
    c.fade.emplace_back();
    c.face.push_back(r.face);
    c.yaw.push_back(r.yaw);
    c.pitch.push_back(r.pitch);
    c.roll.emplace_back();
    c.face_h.push_back(0);
    c.cx.push_back(0);
    c.cy.push_back(0);
    c.face_luma.push_back(r.face_luma);
    c.bg_luma.push_back(r.bg_luma);
    c.motion.push_back(0);
  }
  return t;
}

class CallTimeTest : public testing::Test {
 protected:
  CallTimeTest() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // A finished recording folder dated `stamp` holding `track`.
  fs::path recording(const std::string& name, const Track& track, const char* from = "call") {
    const fs::path folder = dir_.path() / name;
    fs::create_directories(folder);
    EXPECT_TRUE(track.save(folder / "track.json"));
    if (from) write_text(folder / "segments.json", std::string(R"({"from":")") + from + "\"}");
    return folder;
  }
  Json ledger() { return parse_json(read_text(dir_.path() / "calltime.json")).value(); }

  TempDir dir_;
  // 2026-03-17 12:00 UTC
  const chr::system_clock::time_point now_ = chr::system_clock::time_point(chr::seconds(1773748800));
};

TEST_F(CallTimeTest, CellAndLightBoundaries) {
  // Frontal rows fix the baseline pitch b = 10.
  const double b = 10;
  struct Case {
    const char* name;
    Row row;
    const char* light;
    const char* cell;  // nullptr: not counted
  };
  const Case cases[] = {
      {"yaw 35, pitch far up", {true, 35, b + 40, 0.5, 0.5}, "even", "left"},
      {"yaw -30", {true, -30, b, 0.5, 0.5}, "even", "right"},
      {"yaw 25 at baseline", {true, 25, b, 0.5, 0.5}, "even", nullptr},
      {"yaw 20, pitch b+14.9", {true, 20, b + 14.9, 0.5, 0.5}, "even", "front"},
      {"pitch b+15", {true, 0, b + 15, 0.5, 0.5}, "even", "up"},
      {"pitch b-15", {true, 0, b - 15, 0.5, 0.5}, "even", "down"},
      {"ratio 0.59", {true, 0, b, 1.0, 0.59}, "dark_room", "front"},
      {"ratio 0.6", {true, 0, b, 1.0, 0.6}, "even", "front"},
      {"ratio 2", {true, 0, b, 0.25, 0.5}, "behind", "front"},
      {"face luma 0", {true, 0, b, 0.0, 0.5}, "even", nullptr},
      {"yaw null", {true, std::nullopt, b, 0.5, 0.5}, "even", nullptr},
      {"no face", {false, 0, b, 0.5, 0.5}, "even", nullptr},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> rows(5, Row{true, 0, b, 0.5, 0.5});
    rows.push_back(c.row);
    const std::string name = "20260317-10000" + std::to_string(k++) + "_auto";
    ASSERT_TRUE(update_calltime(dir_.path(), recording(name, track_of(rows, 1)), now_).value());
  }
  // 12 recordings with 5 frontal "even" seconds each, plus what each case row adds.
  const Json day = ledger()["days"]["2026-03-17"];
  std::map<std::string, double> seconds;
  for (const Json& e : day) seconds[e["light"].get<std::string>() + "/" + e["cell"].get<std::string>()] = e["s"];
  EXPECT_EQ(seconds["even/front"], 60 + 2);
  EXPECT_EQ(seconds["even/left"], 1);
  EXPECT_EQ(seconds["even/right"], 1);
  EXPECT_EQ(seconds["even/up"], 1);
  EXPECT_EQ(seconds["even/down"], 1);
  EXPECT_EQ(seconds["dark_room/front"], 1);
  EXPECT_EQ(seconds["behind/front"], 1);
  EXPECT_EQ(seconds.size(), 7u);
}

TEST_F(CallTimeTest, MarkerFirstAppSkippedAndOnlyOnce) {
  const fs::path app = recording("20260317-090000_auto", track_of({Row{}}), "app");
  EXPECT_EQ(update_calltime(dir_.path(), app, now_), false);
  EXPECT_FALSE(fs::exists(app / "calltime.done"));
  const fs::path call = recording("20260317-091000_auto", track_of(std::vector<Row>(30)));
  EXPECT_EQ(update_calltime(dir_.path(), call, now_), true);
  EXPECT_TRUE(fs::exists(call / "calltime.done"));
  EXPECT_EQ(update_calltime(dir_.path(), call, now_), false);
  EXPECT_EQ(read_text(dir_.path() / "calltime.json"),
            "{\n  \"version\": 1,\n  \"days\": {\n    \"2026-03-17\": [\n      {\n        \"place\": null,\n"
            "        \"light\": \"even\",\n        \"cell\": \"front\",\n        \"s\": 1.0\n      }\n    ]\n  }\n}");
  // The marker is written before the ledger: a ledger that can't be written loses the seconds
  // rather than counting them twice.
  fs::remove(dir_.path() / "calltime.json");
  fs::create_directory(dir_.path() / "calltime.json");
  const fs::path third = recording("20260317-092000_auto", track_of({Row{}}));
  EXPECT_FALSE(update_calltime(dir_.path(), third, now_).has_value());
  EXPECT_TRUE(fs::exists(third / "calltime.done"));
}

TEST_F(CallTimeTest, MergesRoundsAndKeepsPlacesApart) {
  CallTime seeded;
  seeded.days["2026-03-16"] = {CallTimeEntry{std::nullopt, "even", "front", 1.5}};
  write_text(dir_.path() / "calltime.json", seeded.save());
  ASSERT_TRUE(update_calltime(dir_.path(), recording("20260316-230000_auto", track_of({Row{}})), now_).value());
  const fs::path placed = recording("20260316-231000_auto", track_of({Row{}}));
  vz::collect::Windows windows;
  windows.recording = "20260316-231000_auto";
  windows.place = vz::collect::PlaceDoc{"dinov2s-bg-1", 384, std::nullopt, "kitchen", std::nullopt};
  write_text(placed / "windows.json", windows.save().value());
  ASSERT_TRUE(update_calltime(dir_.path(), placed, now_).value());
  // A selection file that doesn't read counts as none: no place.
  const fs::path unread = recording("20260316-232000_auto", track_of({Row{}}));
  write_text(unread / "windows.json", R"({"place":{"match":"kitchen"}})");
  ASSERT_TRUE(update_calltime(dir_.path(), unread, now_).value());
  const Json day = ledger()["days"]["2026-03-16"];
  ASSERT_EQ(day.size(), 2u);
  EXPECT_EQ(day[0]["place"], nullptr);
  EXPECT_EQ(day[0]["s"], 1.566);
  EXPECT_EQ(day[1]["place"], "kitchen");
  EXPECT_EQ(day[1]["s"], 0.033);
}

TEST_F(CallTimeTest, ZeroFpsAddsTheDayOnly) {
  ASSERT_TRUE(update_calltime(dir_.path(), recording("20260317-080000_auto", track_of({Row{}}, 0)), now_).value());
  EXPECT_EQ(ledger()["days"]["2026-03-17"], Json::array());
}

TEST_F(CallTimeTest, KeepsTwentySevenDaysBack) {
  ASSERT_TRUE(update_calltime(dir_.path(), recording("20260218-080000_auto", track_of({Row{}})), now_).value());
  ASSERT_TRUE(update_calltime(dir_.path(), recording("20260217-080000_auto", track_of({Row{}})), now_).value());
  ASSERT_TRUE(update_calltime(dir_.path(), recording("notadate_auto", track_of({Row{}})), now_).value());
  const Json days = ledger()["days"];
  EXPECT_TRUE(days.contains("2026-02-18"));   // 27 days back
  EXPECT_FALSE(days.contains("2026-02-17"));  // 28 days back
  EXPECT_TRUE(days.contains("2026-03-17"));   // no date in the name: today
  CallTime odd;
  odd.days = {{"2026-3-7", {}}, {"yesterday", {}}, {"2026-04-01", {}}};
  odd.prune(vz::collect::local_date(now_));
  EXPECT_EQ(odd.days.size(), 1u);
  EXPECT_TRUE(odd.days.contains("2026-04-01"));
}

TEST_F(CallTimeTest, BrokenLedgerIsKeptAsideAndStartedOver) {
  write_text(dir_.path() / "calltime.json", "{\"days\": ");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(update_calltime(dir_.path(), recording("20260317-070000_auto", track_of({Row{}})), now_).value());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("calltime.json: "), std::string::npos) << log;
  EXPECT_NE(log.find("; starting over"), std::string::npos) << log;
  EXPECT_EQ(log.find("starting over"), log.rfind("starting over"));
  EXPECT_EQ(read_text(dir_.path() / "calltime.json.rejected"), "{\"days\": ");
  EXPECT_EQ(ledger()["days"].size(), 1u);
  // A ledger without "days" keeps its version.
  write_text(dir_.path() / "calltime.json", R"({"version":3})");
  EXPECT_EQ(CallTime::load(dir_.path(), vz::collect::local_date(now_)).version, 3u);
  write_text(dir_.path() / "calltime.json", R"({"days":{}})");
  testing::internal::CaptureStderr();
  EXPECT_EQ(CallTime::load(dir_.path(), vz::collect::local_date(now_)).version, 1u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("missing field `version`"), std::string::npos);
}

TEST(PoseBaselines, FrontalMedianFallsBack) {
  std::vector<Row> rows = {{true, 0, 4, 0.5, 0.5}, {true, 10, 8, 0.5, 0.5}, {true, 40, 100, 0.5, 0.5}};
  EXPECT_EQ(vz::collect::pose_cells(track_of(rows)).front_pitch, 8);  // {4, 8}: index 1
  rows = {{true, 40, 1, 0.5, 0.5}, {true, 50, 3, 0.5, 0.5}, {false, 0, 9, 0.5, 0.5}};
  EXPECT_EQ(vz::collect::pose_cells(track_of(rows)).front_pitch, 3);  // no frontal row: all face rows
  EXPECT_EQ(vz::collect::pose_cells(track_of({{false, 0, 5, 0.5, 0.5}})).front_pitch, 0);
}

}  // namespace
