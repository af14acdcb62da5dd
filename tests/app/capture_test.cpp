#include "vz/app/state/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fakes/cmd_fakes.h"
#include "vz/app/state/shots.h"
#include "vz/core/fluent.h"
#include "vz/test/error_text.h"

namespace vz::app {
namespace {

using vz::core::t;
using vz::test::error_text;
using Names = std::vector<std::string>;
using vz::engine::FrameReport;
using vz::engine::Instant;

// A user allowed to record, between runs.
AppState ready_state() {
  AppState s;
  s.settings.improve = true;
  s.settings.improve_voice = true;
  s.onboard.pane = OnboardPane::kDone;
  return s;
}

TEST(Capture, ShotChoiceBeforeAndAfterAModel) {
  struct Row {
    const char* what;
    std::function<void(AppState&)> given;
    Names bins;
    std::optional<Names> shots;  // none: refused with onboard-err-nothing
  };
  const Names all = all_shot_names();
  const Row rows[] = {
      {"no bins", [](AppState& s) { s.hair.model = true; }, {}, all},
      {"nothing recorded yet", [](AppState&) {}, {"backlight"}, all},
      {"hair model", [](AppState& s) { s.hair.model = true; }, {"backlight"}, Names{"light_backlit"}},
      {"face model job with a cloud job",
       [](AppState& s) {
         ShapeJob job;
         job.job = Job{.job_id = "c"};
         s.shape.jobs.push_back(job);
       },
       {"hands"},
       Names{"hands_head", "objects"}},
      {"hair uploading", [](AppState& s) { s.hair.step = HairStep::kUploading; }, {"lean"}, Names{"distance"}},
      {"recorded before", [](AppState& s) { s.onboard.recorded = true; }, {"fast"}, Names{"head_fast"}},
      {"a bin no ordinary shot has", [](AppState& s) { s.shape.model = true; }, {"nope"}, std::nullopt},
  };
  for (const Row& row : rows) {
    AppState s = ready_state();
    row.given(s);
    ShapeJob noted;
    noted.note = "n";
    s.shape.jobs.push_back(noted);
    const Onboard before = s.onboard;
    auto failed = error_text(begin_capture(s, row.bins));
    if (!row.shots) {
      EXPECT_EQ(failed, t("onboard-err-nothing")) << row.what;
      EXPECT_EQ(s.onboard, before) << row.what;
      continue;
    }
    ASSERT_FALSE(failed) << row.what << ": " << *failed;
    EXPECT_EQ(s.onboard.shots, *row.shots) << row.what;
    EXPECT_EQ(s.onboard.bins, row.bins) << row.what;
    EXPECT_EQ(s.onboard.routine, OnboardRoutine::kGuided);
    EXPECT_EQ(s.onboard.pane, OnboardPane::kCapture);
    EXPECT_EQ(s.onboard.speed, 1.0);
    EXPECT_FALSE(s.shape.jobs.back().note) << row.what;
  }
}

TEST(Capture, RefusalsLeaveTheStateAlone) {
  struct Row {
    const char* what;
    std::function<void(AppState&)> given;
    const char* error;
  };
  const Row rows[] = {
      {"pane capture, not recording", [](AppState& s) { s.onboard.pane = OnboardPane::kCapture; },
       "onboard-err-running"},
      {"recording", [](AppState& s) { s.onboard.recording = true; }, "onboard-err-running"},
      {"hair recording", [](AppState& s) { s.hair.step = HairStep::kRecording; }, "onboard-err-running"},
      {"voice saving off before mic off",
       [](AppState& s) {
         s.settings.improve_voice = false;
         s.mic = vz::app::MicPermission::kDenied;
       },
       "onboard-err-saving-off"},
      {"saving off", [](AppState& s) { s.settings.improve = false; }, "onboard-err-saving-off"},
      {"mic denied", [](AppState& s) { s.mic = vz::app::MicPermission::kDenied; }, "onboard-err-mic-off"},
  };
  for (const Row& row : rows) {
    AppState s = ready_state();
    s.enabled = false;
    row.given(s);
    const std::string before = state_json(snapshot(s));
    EXPECT_EQ(error_text(begin_capture(s, {})), t(row.error)) << row.what;
    EXPECT_EQ(state_json(snapshot(s)), before) << row.what;
  }
}

TEST(Capture, InstallKeepsRecordedAndBinsAndRemembersTheEffect) {
  for (bool enabled : {true, false}) {
    AppState s = ready_state();
    s.enabled = enabled;
    s.onboard.recorded = true;
    s.onboard.bins = {"hands"};
    s.onboard.cut = true;
    s.onboard.fill = true;
    s.onboard.fill_light = "even";
    s.onboard.ended = OnboardEnd::kDone;
    s.onboard.resume_ended = OnboardEnd::kStopped;
    ASSERT_TRUE(install_capture_run(s, OnboardRoutine::kOnboard, {"still"}).has_value());
    EXPECT_EQ(s.onboard.shots, Names{"still"});
    EXPECT_EQ(s.onboard.routine, OnboardRoutine::kOnboard);
    EXPECT_TRUE(s.onboard.recorded);
    EXPECT_EQ(s.onboard.bins, Names{"hands"});
    EXPECT_FALSE(s.onboard.cut || s.onboard.fill || s.onboard.fill_light || s.onboard.ended || s.onboard.resume_ended);
    EXPECT_EQ(s.onboard.was_paused, !enabled);
    EXPECT_TRUE(s.enabled);
  }
}

TEST(FaceStatus, LatestReportAtMostOneSecondOld) {
  vz::engine::FrameStats stats;
  const Instant t0{};
  EXPECT_FALSE(onboard_face_status(stats, t0));
  FrameReport report{.t_ms = 0, .yaw = 5, .luma = 0.25f, .bg = 0.5f, .face_present = true};
  stats.record_at(report, t0);
  auto fresh = onboard_face_status(stats, t0 + std::chrono::milliseconds(1000));
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->face);
  EXPECT_EQ(fresh->yaw, 5);
  EXPECT_EQ(fresh->lost_ms, 0);
  EXPECT_EQ(
      vz::core::to_compact_json(face_status_json(*fresh)),
      R"({"face":true,"yaw":5.0,"pitch":0.0,"roll":0.0,"size":0.0,"cx":0.0,"cy":0.0,"luma":0.25,"bg":0.5,"lostMs":0.0})");
  EXPECT_FALSE(onboard_face_status(stats, t0 + std::chrono::milliseconds(1500)));

  stats.record_at(FrameReport{.face_present = false}, t0 + std::chrono::milliseconds(2000));
  auto lost = onboard_face_status(stats, t0 + std::chrono::milliseconds(2250));
  ASSERT_TRUE(lost);
  EXPECT_FALSE(lost->face);
  EXPECT_DOUBLE_EQ(lost->lost_ms, 250.0);
}

TEST(FaceStatus, CollectionIsTakenOnce) {
  vz::engine::FrameStats stats;
  EXPECT_TRUE(take_shot_summary(stats).empty());
  start_shot_collection(stats);
  EXPECT_GE((**stats.collected.lock())->capacity(), 2048u);
  stats.record_at(FrameReport{.t_ms = 1}, Instant{});
  stats.record_at(FrameReport{.t_ms = 2}, Instant{});
  EXPECT_EQ(take_shot_summary(stats).size(), 2u);
  EXPECT_TRUE(take_shot_summary(stats).empty());
  stats.record_at(FrameReport{.t_ms = 3}, Instant{});  // not collecting any more
  EXPECT_TRUE(take_shot_summary(stats).empty());
}

FrameReport face_at(double t_ms, float yaw = 0, float pitch = 0) {
  FrameReport r;
  r.t_ms = t_ms;
  r.yaw = yaw;
  r.pitch = pitch;
  r.face_present = true;
  return r;
}
FrameReport no_face_at(double t_ms) {
  FrameReport r;
  r.t_ms = t_ms;
  return r;
}

TEST(ShotSummary, MeasuresTheCollectedReports) {
  EXPECT_EQ(summarize_shot({}, 1).frames, 0u);
  const ShotSummary one = summarize_shot({face_at(0)}, 1);
  EXPECT_EQ(one.frames, 0u);
  EXPECT_EQ(one.face, 0);

  const ShotSummary pair = summarize_shot({face_at(0), face_at(40)}, 2);
  EXPECT_EQ(pair.frames, 2u);
  EXPECT_EQ(pair.face, 1);
  EXPECT_EQ(pair.frontal, 1);
  EXPECT_FLOAT_EQ(pair.seconds, 0.08f);
  EXPECT_EQ(pair.turn, 0);

  std::vector<FrameReport> turning;
  for (int k = 0; k < 30; ++k) turning.push_back(face_at(33.0 * k, 10.0f * k));
  const ShotSummary turn = summarize_shot(turning, 2);
  EXPECT_NEAR(turn.turn, 303.03f / 2, 0.5);

  const ShotSummary gap = summarize_shot({face_at(0), no_face_at(100), face_at(700)}, 1);
  EXPECT_FLOAT_EQ(gap.lost, 0.5f);
  EXPECT_FLOAT_EQ(gap.down, 0.5f);

  EXPECT_FLOAT_EQ(summarize_shot({face_at(0, 0, -12), face_at(100)}, 1).down, 0.1f);
  EXPECT_FLOAT_EQ(summarize_shot({face_at(0, 0, -11.9f), face_at(100)}, 1).down, 0.0f);

  FrameReport low = face_at(0);
  low.cy = 0.8f;
  low.size = 0.4f;
  EXPECT_FLOAT_EQ(summarize_shot({low, face_at(50)}, 1).chin, 0.5f);
  EXPECT_EQ(summarize_shot({low, low}, 1).backlight, 0);  // every luma 0
}

TEST(ShotSummary, NaNReportsNeitherCrashNorDisturbFiniteOnes) {
  std::vector<FrameReport> reports;
  for (int k = 0; k < 200; ++k) {
    FrameReport r = face_at(33.0 * k, k % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : float(k % 7));
    r.size = k % 5 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.3f;
    reports.push_back(r);
  }
  const ShotSummary m = summarize_shot(reports, 1);
  EXPECT_EQ(m.frames, 200u);
  EXPECT_EQ(m.face, 1);
  EXPECT_FALSE(std::isnan(m.size_lo));
  EXPECT_EQ(
      vz::core::to_compact_json(shot_summary_json(ShotSummary{})),
      R"({"seconds":0.0,"frames":0,"face":0.0,"frontal":0.0,"yaw_lo":0.0,"yaw_hi":0.0,"pitch_lo":0.0,"pitch_hi":0.0,"turn":0.0,"size_lo":0.0,"size_hi":0.0,"lean":0.0,"down":0.0,"lost":0.0,"backlight":0.0,"chin":0.0})");
}

struct PollThread : test::CmdFixture {
  // A clock that moves only when the thread sleeps.
  Instant now{};
  int sleeps = 0;
  PollClock clock{[this] { return now; },
                  [this](std::chrono::milliseconds d) {
                    ++sleeps;
                    now += d;
                  }};
};

TEST_F(PollThread, GivesUpAfterHalfAnHourWithoutTouchingTheState) {
  int asked = 0;
  const std::size_t events_before = events();
  poll_then_push_state(
      handle->app,
      [&]() -> std::optional<std::string> {
        ++asked;
        return std::nullopt;
      },
      clock);
  EXPECT_EQ(asked, 900);  // every 2 s from 0 to 1798 s
  EXPECT_EQ(events(), events_before);
  EXPECT_FALSE(state().hair.job);
}

TEST_F(PollThread, FirstIdBecomesTheQueuedHairJob) {
  int asked = 0;
  poll_then_push_state(
      handle->app,
      [&]() -> std::optional<std::string> { return ++asked < 3 ? std::nullopt : std::optional<std::string>("job-7"); },
      clock);
  ASSERT_TRUE(state().hair.job);
  EXPECT_EQ(state().hair.job->job_id, "job-7");
  EXPECT_EQ(state().hair.job->state, "queued");
  EXPECT_TRUE(state().hair.job->can_more);
  EXPECT_EQ(sleeps, 2);
}

TEST_F(PollThread, AnIdIsDroppedWhenAHairJobExistsButTheStateIsPushed) {
  edit([](AppState& s) { s.hair.job = Job{.job_id = "old", .state = "running"}; });
  const std::size_t events_before = events();
  poll_then_push_state(
      handle->app, [] { return std::optional<std::string>("new"); }, clock);
  EXPECT_EQ(state().hair.job->job_id, "old");
  EXPECT_GT(events(), events_before);
}

}  // namespace
}  // namespace vz::app
