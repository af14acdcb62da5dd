#include "vz/app/onboard/gaps.h"

#include <gtest/gtest.h>

#include "fakes/cmd_fakes.h"
#include "vz/core/fluent.h"
#include "vz/app/state/face_status.h"

namespace vz::app {
namespace {

using vz::collect::CoverageSummary;
using vz::collect::FillCount;
using vz::core::t;

struct GapsCommands : test::CmdFixture {
  void SetUp() override {
    CmdFixture::SetUp();
    handle->app->frame_stats = std::make_shared<FrameStats>();
    fill_count_wait() = [this](std::chrono::milliseconds d) { waited += d; };
  }
  void TearDown() override {
    fill_count_wait() = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  }
  std::chrono::milliseconds waited{0};
};

TEST_F(GapsCommands, ThinBinsAndFirstRecording) {
  struct Row {
    const char* what;
    std::expected<std::optional<CoverageSummary>, std::string> coverage;
    std::function<void(AppState&)> given;
    const char* answer;
  };
  const Row rows[] = {
      {"thin bins only where a shot covers them", CoverageSummary{{"backlight", "x"}, 12}, [](AppState&) {},
       R"({"thin":["backlight"],"fresh":false,"first":true})"},
      {"nothing recorded yet by the service", CoverageSummary{{}, 0}, [](AppState& s) { s.shape.model = true; },
       R"({"thin":[],"fresh":true,"first":false})"},
      {"no coverage, a hair model", std::nullopt, [](AppState& s) { s.hair.model = true; },
       R"({"thin":[],"fresh":false,"first":false})"},
      {"no coverage, nothing made", std::nullopt, [](AppState&) {}, R"({"thin":[],"fresh":true,"first":true})"},
      {"no coverage, recorded", std::nullopt, [](AppState& s) { s.onboard.recorded = true; },
       R"({"thin":[],"fresh":false,"first":false})"},
  };
  for (const Row& row : rows) {
    edit([&](AppState& s) {
      s.hair.model = false;
      s.shape.model = false;
      s.onboard.recorded = false;
      row.given(s);
    });
    backend->coverage_answer = row.coverage;
    Answer a = run("get_gaps");
    EXPECT_TRUE(a.ok) << row.what;
    EXPECT_EQ(a.body, row.answer) << row.what;
  }
  backend->coverage_answer = std::unexpected(std::string("offline"));
  ::testing::internal::CaptureStderr();
  Answer failed = run("get_gaps");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Vesmor: coverage: offline\n"), std::string::npos);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.body, t("onboard-err-check"));
}

TEST(FillLight, FaceAgainstBackground) {
  struct Row {
    std::optional<FaceStatus> status;
    const char* light;
  };
  auto face = [](float bg, float luma, bool present = true) {
    FaceStatus s;
    s.face = present;
    s.bg = bg;
    s.luma = luma;
    return std::optional<FaceStatus>(s);
  };
  const Row rows[] = {
      {std::nullopt, "even"},        {face(1, 0), "even"},    {face(1, 1, false), "even"}, {face(0.5f, 1), "dark_room"},
      {face(0.59f, 1), "dark_room"}, {face(0.6f, 1), "even"}, {face(1.99f, 1), "even"},    {face(2, 1), "behind"},
  };
  for (const Row& row : rows) EXPECT_EQ(light_condition(row.status), row.light);
}

TEST_F(GapsCommands, FillCountKeepsTheRunsLight) {
  FillCount count;
  count.light = "behind";
  count.place = "home";
  count.cells["front"] = {8, 5, 0};
  backend->fill_count_answer = count;
  EXPECT_EQ(run("fill_count").body,
            R"({"place":"home","light":"behind","cells":{"front":{"have":8.0,"got":0,"want":5.0}}})");
  EXPECT_EQ(state().onboard.fill_light, "even");  // no face report: stored once

  handle->app->frame_stats->frames.record(vz::engine::FrameReport{.luma = 1, .bg = 3, .face_present = true});
  run("fill_count");
  EXPECT_EQ(backend->count_lights, (std::vector<std::string>{"even", "even"}));  // the fixed light wins
  EXPECT_EQ(waited.count(), 0);
  EXPECT_EQ(std::ranges::count(backend->call_names(), "select_now"), 0);

  edit([](AppState& s) { s.onboard.recording = true; });
  backend->fill_count_answer = std::nullopt;
  EXPECT_EQ(run("fill_count").body, "null");  // neither count: null
  EXPECT_EQ(waited.count(), 500);
  FillCount now = count;
  now.cells["front"].got = 3;
  backend->select_now_answer = now;
  EXPECT_NE(run("fill_count").body.find("\"got\":3"), std::string::npos);

  // Counts that can't be had now are no counts: the command says so, the detail goes to the log.
  for (bool recording : {true, false}) {
    SCOPED_TRACE(recording ? "recording" : "not recording");
    edit([&](AppState& s) { s.onboard.recording = recording; });
    backend->select_now_answer = std::unexpected(std::string("can't reach the server: timeout"));
    backend->fill_count_answer = std::unexpected(std::string("can't reach the server: timeout"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("fill_count"), (Answer{false, "Vesmor couldn't check just now."}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Vesmor: fill count: can't reach the server: timeout"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace vz::app
