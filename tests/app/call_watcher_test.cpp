// The call watcher on a clock the test moves: what it polls on which tick, when the output is
// pushed, and the retry schedules of the look jobs and the hair redo request.
#include "vz/app/calls/call_watcher.h"

#include <gtest/gtest.h>

#include "fakes/call_rig.h"

namespace vz::app {
namespace {

using namespace std::chrono_literals;
using test::CallRig;
using Kind = vz::engine::CameraStatus::Kind;

struct WatcherRig : CallRig {
  WatcherState watcher;
  void start() { watcher_start(app, watcher, services); }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) watcher_tick(app, watcher, services);
  }
  // The ticks (numbers) on which `name` was started or called during the next `n` ticks.
  std::vector<std::uint64_t> ticks_with(const std::string& name, int n) {
    std::vector<std::uint64_t> at;
    for (int i = 0; i < n; ++i) {
      const std::size_t before = count(name);
      ticks(1);
      if (count(name) != before) at.push_back(watcher.n);
    }
    return at;
  }
  std::size_t backend_calls(const std::string& name) { return std::ranges::count(backend->call_names(), name); }
};

TEST(CallWatcher, StartsTheAccountHairAndFaceWorkThenPollsOnItsSchedule) {
  WatcherRig rig;
  rig.backend->is_cloud_ready = true;
  rig.start();
  EXPECT_EQ(rig.take_started(), (std::vector<std::string>{"start_account_thread", "hair_model_loader",
                                                          "hair_job_check - done", "face_model_check"}));
  const std::size_t cameras = rig.backend_calls("cameras");  // load_app's
  EXPECT_EQ(rig.ticks_with("microphone_in_use_elsewhere", 9), (std::vector<std::uint64_t>{1, 5, 9}));
  EXPECT_EQ(rig.backend_calls("cameras"), cameras + 1);
  rig.ticks(12);
  EXPECT_EQ(rig.backend_calls("cameras"), cameras + 3) << "ticks 1, 11 and 21";
  EXPECT_EQ(rig.count("look_deletion_pass"), 1u);
  EXPECT_EQ(rig.ticks_with("look_deletion_pass", 60), (std::vector<std::uint64_t>{67}));

  // Each tick hands the engine's report to the App's slot.
  rig.backend->health_answer.fps = 12;
  rig.ticks(1);
  auto slot = rig.app->engine_status.lock();
  ASSERT_TRUE(slot);
  ASSERT_TRUE(**slot);
  EXPECT_EQ((**slot)->fps, 12.0f);
}

TEST(CallWatcher, OutputIsPushedOnlyWhenItChanges) {
  WatcherRig rig;
  rig.start();
  rig.ticks(1);
  AppState s = rig.state();
  EXPECT_EQ(s.output.name, "Vesmor Camera") << "the engine has not run";
  EXPECT_FALSE(s.output.available);
  EXPECT_EQ(s.status, Kind::kStarting);
  const std::size_t quiet = rig.events();
  rig.ticks(3);
  EXPECT_EQ(rig.events(), quiet);

  rig.backend->camera_list = {{"cam1", "Camera One"}};
  rig.ticks(5);  // ticks 5-9 poll no cameras
  EXPECT_EQ(rig.events(), quiet);
  rig.ticks(2);  // tick 11 polls
  EXPECT_EQ(rig.state().cameras.size(), 1u);

  rig.backend->health_answer.camera_status = vz::engine::CameraStatus::failed("one");
  rig.ticks(1);
  EXPECT_EQ(rig.state().status_message, "one");
  const std::size_t failed = rig.events();
  rig.backend->health_answer.camera_status = vz::engine::CameraStatus::failed("two");
  rig.ticks(1);
  EXPECT_EQ(rig.events(), failed + 1) << "same key, new text";

  rig.backend->health_answer = {};
  rig.backend->health_answer.camera_status = {Kind::kRunning, {}};
  rig.backend->health_answer.vcam_found = "Vesmor Camera 2";
  rig.backend->health_answer.vcam_connected = true;
  rig.backend->health_answer.vcam_in_use = true;
  rig.ticks(1);
  s = rig.state();
  EXPECT_EQ(s.status, Kind::kRunning);
  EXPECT_FALSE(s.status_message);
  EXPECT_EQ(s.output.name, "Vesmor Camera 2");
  EXPECT_EQ(s.output.available, true);
  EXPECT_TRUE(s.output.in_use);
}

TEST(CallWatcher, LookJobsAskOnTheRetryScheduleAndHoldDuringUploads) {
  WatcherRig rig;
  rig.start();
  rig.change([](AppState& s) {
    ShapeJob job;
    job.id = "j";
    job.step = JobStep::kRecording;
    s.shape.jobs = {job};
  });
  const std::string ask = "look_job_retry j";
  std::vector<double> asked_at;  // seconds after the first ask
  const auto t0 = rig.now;
  for (int i = 0; i < 2 * 900; ++i) {
    const std::size_t before = rig.count(ask);
    rig.ticks(1);
    if (rig.count(ask) != before) asked_at.push_back(std::chrono::duration<double>(rig.now - t0).count());
  }
  ASSERT_GE(asked_at.size(), 6u);
  std::vector<double> gaps;
  for (std::size_t i = 1; i < 6; ++i) gaps.push_back(asked_at[i] - asked_at[i - 1]);
  EXPECT_EQ(gaps, (std::vector<double>{40, 80, 160, 300, 300}));

  // Held while uploads wait; asked at once, marked, when the hold ends.
  rig.backend->guided_waiting = true;
  const std::size_t before = rig.count(ask);
  rig.ticks(700);
  EXPECT_EQ(rig.count(ask), before);
  rig.backend->guided_waiting = false;
  rig.ticks(1);
  EXPECT_EQ(rig.count(ask + " held"), 1u);

  // A step change acts at once; a thread still running is not started twice, but the attempt counts.
  rig.hold_threads = true;
  rig.change([](AppState& s) { s.shape.jobs[0].step = JobStep::kJob; });
  rig.ticks(1);
  ASSERT_EQ(rig.held.size(), 1u);
  rig.ticks(7);  // 3.5 s: a second attempt, while the first still runs
  EXPECT_EQ(rig.held.size(), 1u);
  rig.held[0]();
  rig.ticks(6);
  EXPECT_EQ(rig.held.size(), 2u);
}

TEST(CallWatcher, HairRedoStepChangeKeepsTheLastAsk) {
  WatcherRig rig;
  rig.start();
  rig.change([](AppState& s) { s.redo.step = RedoStep::kAsking; });
  rig.ticks(1);
  EXPECT_EQ(rig.count("hair_request_thread 1"), 1u);
  rig.change([](AppState& s) { s.redo.step = RedoStep::kRecording; });
  rig.ticks(39);  // 19.5 s after the ask
  EXPECT_EQ(rig.count("hair_request_thread 2"), 0u);
  rig.ticks(1);
  EXPECT_EQ(rig.count("hair_request_thread 2"), 1u);
}

}  // namespace
}  // namespace vz::app

namespace vz::app {
namespace {

TEST(CallWatcher, TwentyFiveSecondsOfUseEndAsOneCallWithItsGrace) {
  WatcherRig rig;
  rig.start();
  rig.backend->health_answer.vcam_in_use = true;
  rig.ticks(50);
  rig.backend->health_answer.vcam_in_use = false;
  rig.ticks(9);
  EXPECT_TRUE(rig.log().open) << "4.5 s after the last read the call still runs";
  rig.ticks(1);
  rig.app->store->flush();
  const auto saved = parse_calls(vz::test::read_text(rig.dir.path() / "calls.json"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->open);
  ASSERT_EQ(saved->done.size(), 1u);
  EXPECT_EQ(saved->done[0].seconds, 29.5);
  EXPECT_EQ(rig.state().output.in_use, false);
}

}  // namespace
}  // namespace vz::app
