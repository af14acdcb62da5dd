// The call tick on a clock the test moves: calls opened, grown and closed in the log, the look
// and hairline time, reports, the microphone prompt, eye status, upload estimates, uploader and
// recorder messages, the hair call recording and the collection recording.
#include "vz/app/calls/call_tick.h"
#include "vz/app/calls/call_report.h"

#include <gtest/gtest.h>

#include "fakes/call_rig.h"
#include "vz/app/calls/hair_startup.h"
#include "vz/app/state/shape_loader.h"
#include "vz/core/fluent.h"
#include "vz/app/state/face_status.h"

namespace vz::app {
namespace {

using namespace std::chrono_literals;
using test::CallRig;
using vz::collect::RecordingMode;
using Kind = vz::engine::CameraStatus::Kind;

ShapeJob shape_job(std::string id, JobStep step) {
  ShapeJob job;
  job.id = std::move(id);
  job.step = step;
  return job;
}
FaceReading face_seen() {
  FaceReading reading;
  reading.face_seen = true;
  return reading;
}

TEST(CallTick, ACallOpensOnARead_EndsFiveSecondsLater_AndAStallCountsTwoSeconds) {
  CallRig rig;
  rig.tick(0.5, true);
  CallStore log = rig.log();
  ASSERT_TRUE(log.open);
  EXPECT_EQ(log.open->seconds, 0.5);
  EXPECT_EQ(log.open->id, "c" + std::to_string((rig.wall).count()));
  EXPECT_DOUBLE_EQ(log.open->started_at, 1'700'000'000.5 - 0.5);
  EXPECT_EQ(rig.app->frame_stats->in_call->load(), 1) << "call_flag follows the tick";

  for (int i = 0; i < 9; ++i) rig.tick(0.5, false);  // 4.5 s of grace: still in the call
  EXPECT_TRUE(rig.log().open);
  EXPECT_EQ(rig.app->frame_stats->in_call->load(), 1);
  rig.tick(0.5, false);  // 5 s since the read: over, and too short to keep
  log = rig.log();
  EXPECT_FALSE(log.open);
  EXPECT_TRUE(log.done.empty());
  EXPECT_EQ(rig.app->frame_stats->in_call->load(), 0);

  rig.tick(0.5, true);
  rig.tick(7.0, true);  // a stalled watcher
  EXPECT_EQ(rig.log().open->seconds, 2.5);
  rig.tick(-1.0, true);
  EXPECT_EQ(rig.log().open->seconds, 2.5) << "a negative step counts nothing";
}

TEST(CallTick, LookSecondsNeedRunningCameraEffectsOnAndAShapeAmount) {
  CallRig rig;
  rig.backend->mock = true;  // loads any model text
  shape_model_loader().request(rig.backend, {}, {{"face.shape.model", "m1"}});
  shape_model_loader().wait_idle();
  ASSERT_EQ(shape_model_loader().loaded(), std::filesystem::path("m1"));
  struct Case {
    const char* name;
    bool enabled;
    Kind camera;
    int amount;
    bool counted;
  };
  const Case cases[] = {
      {"all on", true, Kind::kRunning, 50, true},
      {"effects off", false, Kind::kRunning, 50, false},
      {"camera paused", true, Kind::kPaused, 50, false},
      {"amount 0", true, Kind::kRunning, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.change([&](AppState& s) {
      s.enabled = c.enabled;
      s.values.set("face.shape.model", Json("m1"));
      s.values.set("face.shape.amount", Json(c.amount));
      s.hair.model = true;
      s.values.set("hair.hairline.amount", Json(c.amount));
    });
    rig.tick(1.0, true, c.camera);
    rig.tick(1.0, true, c.camera);
    const Call call = *rig.log().open;
    EXPECT_EQ(call.look_seconds, c.counted ? 2.0 : 0.0);
    EXPECT_EQ(call.hair_seconds, call.look_seconds);
    rig.tick(10.0, false, c.camera);  // close it
  }
}

TEST(CallTick, ReportsTheOldestFiftyOneAtATimeAndTheRestWithoutTheMinutesWait) {
  CallRig rig;
  rig.hold_threads = true;
  {
    auto log = use_call_log(rig.app->store.get());
    for (int i = 0; i < 120; ++i) log->done.push_back(Call{"c" + std::to_string(i), 1.0, 30.0, 0, 0});
  }
  rig.backend->is_cloud_ready = true;
  rig.run_reporter = true;
  rig.tick(0.5, false);
  ASSERT_EQ(rig.held.size(), 1u);
  rig.held[0]();
  rig.held.clear();
  {
    std::lock_guard lock(rig.backend->mutex);
    ASSERT_EQ(rig.backend->reported.size(), 1u);
    EXPECT_EQ(rig.backend->reported[0].front().id, "c0");
    EXPECT_EQ(rig.backend->reported[0].back().id, "c49");
  }
  EXPECT_EQ(rig.log().done.size(), 70u);
  EXPECT_EQ(rig.log().done.front().id, "c50");
  rig.tick(0.5, false);
  ASSERT_EQ(rig.held.size(), 1u) << "calls were left, so the next batch follows at the next tick";
  rig.tick(70, false);
  EXPECT_EQ(rig.held.size(), 1u) << "the second report still runs";
  rig.held[0]();
  rig.held.clear();
  EXPECT_EQ(rig.log().done.size(), 20u);
  rig.tick(0.5, false);
  ASSERT_EQ(rig.held.size(), 1u);
  rig.held[0]();
  rig.held.clear();
  EXPECT_TRUE(rig.log().done.empty());

  // With nothing left the minute holds: a call finished now waits for it.
  {
    auto log = use_call_log(rig.app->store.get());
    log->done.push_back(Call{"late", 1.0, 30.0, 0, 0});
  }
  rig.tick(59, false);
  EXPECT_TRUE(rig.held.empty()) << "the last report started less than 60 s ago";
  rig.tick(1, false);
  ASSERT_EQ(rig.held.size(), 1u);

  // A thread that can't be made leaves the flag clear for the next try.
  rig.held.clear();
  call_report_running().store(false);
  rig.can_spawn = false;
  testing::internal::CaptureStderr();
  rig.tick(61, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vesmor: couldn't start call_reporter\n");
  EXPECT_FALSE(call_report_running().load());
}

TEST(CallTick, MicrophonePromptOnceAndEyeStatusByWholePercent) {
  CallRig rig;
  rig.change([](AppState& s) {
    s.settings.improve = s.settings.improve_voice = true;
    s.signed_in = true;
  });
  rig.backend->mic = MicPermission::kUndetermined;
  for (int i = 0; i < 5; ++i) rig.tick(0.5, false);
  const auto calls = rig.backend->call_names();
  EXPECT_EQ(std::ranges::count(calls, "request_mic_access"), 1);
  EXPECT_EQ(rig.state().mic, vz::app::MicPermission::kUndetermined);
  EXPECT_EQ(rig.count("eye_train_if_needed"), 1u);
  rig.tick(0.5, true);
  ASSERT_TRUE(rig.eye_busy);
  EXPECT_TRUE(rig.eye_busy()) << "training waits during a call";

  const auto pushes_for = [&](float progress) {
    rig.eyes = Eyes{};
    rig.eyes->training = progress;
    const std::size_t before = rig.events();
    rig.tick(0.5, false);
    return rig.events() - before;
  };
  EXPECT_EQ(pushes_for(0.421f), 1u);
  EXPECT_EQ(pushes_for(0.428f), 0u);
  EXPECT_EQ(pushes_for(0.431f), 1u);
  rig.eyes->own = true;
  rig.tick(0.5, false);
  EXPECT_EQ(rig.count("refresh_eye_model"), 1u);
}

TEST(CallTick, UploadEstimateKeepsSentWhenBytesJoinAndGivesAnEtaOnlyAboveOneBytePerSecond) {
  CallRig rig;
  rig.backend->guided_waiting = true;
  const auto sample = [&](std::uint64_t left, double dt) {
    rig.backend->bytes_left = {true, left};
    rig.tick(dt, false);
    return rig.state().onboard.send;
  };
  auto send = sample(1000, 0.5);
  ASSERT_TRUE(send);
  EXPECT_EQ(send->total, 1000u);
  EXPECT_EQ(send->sent, 0u);
  EXPECT_TRUE(rig.state().onboard.uploading);
  send = sample(1500, 3);  // a new recording joined
  EXPECT_EQ(send->total, 1500u);
  EXPECT_EQ(send->sent, 0u);
  EXPECT_FALSE(send->eta_s);
  send = sample(1499, 3);  // 1 byte in 3 s: a rate, but not above 1 B/s
  EXPECT_EQ(send->sent, 1u);
  EXPECT_FALSE(send->eta_s);
  send = sample(899, 3);
  EXPECT_EQ(send->sent, 601u);
  ASSERT_TRUE(send->eta_s);
  const double rate = 1.0 / 3 + (1 - std::exp(-3.0 / 20)) * (200 - 1.0 / 3);
  EXPECT_NEAR(*send->eta_s, 899 / rate, 1e-6);
  const std::size_t before = rig.events();
  sample(898, 0.5);
  EXPECT_EQ(rig.events(), before) << "no second push within 2 s";
  rig.backend->guided_waiting = false;
  rig.tick(0.5, false);
  EXPECT_FALSE(rig.state().onboard.send);
}

TEST(CallTick, UploaderAndRecorderReportsBecomeMessages) {
  CallRig rig;
  rig.backend->refusal = vz::backend::RefusalReport{3, "hair_onboard", "too dark"};
  rig.tick(0.5, false);
  EXPECT_FALSE(rig.state().onboard.refused);
  rig.backend->refusal = vz::backend::RefusalReport{3, "guided", "too dark"};
  rig.tick(0.5, false);
  EXPECT_FALSE(rig.state().onboard.refused) << "the same report is handled once";
  rig.backend->refusal = vz::backend::RefusalReport{4, "guided", "too dark"};
  rig.tick(0.5, false);
  EXPECT_EQ(rig.state().onboard.refused, "too dark");

  rig.change([](AppState& s) { s.shape.jobs = {shape_job("a", JobStep::kRecording), shape_job("b", JobStep::kJob)}; });
  rig.backend->unusable = vz::backend::UnusableReport{1, "blurred"};
  rig.tick(0.5, false);
  AppState s = rig.state();
  EXPECT_EQ(s.onboard.refused, "That recording couldn't be used: blurred.");
  EXPECT_EQ(s.shape.jobs[0].error,
            "That recording couldn't be used: blurred. Record it again, facing the camera in good light.");
  EXPECT_FALSE(s.shape.jobs[1].error);
  // A catalogue without the message shows its id.
  const auto catalogue = vz::core::current_catalog();
  vz::core::set_catalog(nullptr);
  rig.backend->unusable = vz::backend::UnusableReport{2, "blurred"};
  rig.tick(0.5, false);
  vz::core::set_catalog(catalogue);
  EXPECT_EQ(rig.state().onboard.refused, "hair-unusable");

  // A guided recording whose recorder stopped by itself is ended and explained.
  rig.change([](AppState& s) {
    s.onboard.pane = OnboardPane::kCapture;
    s.onboard.recording = true;
    s.onboard.routine = OnboardRoutine::kGuided;
  });
  rig.backend->stopped_why = "the disk is full";
  const auto calls_of = [&](const char* name) { return std::ranges::count(rig.backend->call_names(), name); };
  const auto modes_before = calls_of("set_recording_mode");
  testing::internal::CaptureStderr();
  rig.tick(0.5, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vesmor: the recording stopped by itself: the disk is full\n");
  s = rig.state();
  EXPECT_EQ(s.onboard.pane, OnboardPane::kDone);
  EXPECT_FALSE(s.onboard.recording);
  EXPECT_TRUE(s.onboard.cut) << "what was recorded is kept as a cut take";
  EXPECT_EQ(calls_of("remove_guided_recordings"), 0);
  EXPECT_EQ(calls_of("set_recording_mode"), modes_before + 1) << "the recorder is stopped, its parts stay";
  EXPECT_EQ(s.onboard.refused, "The recording stopped: the disk is full. What was recorded is kept.");
  EXPECT_EQ(s.shape.jobs[0].error,
            "The recording stopped: the disk is full. What was recorded is kept. Record the rest when you can.");
}

TEST(CallTick, AQuietTickEmitsNothing) {
  CallRig rig;
  rig.tick(0.5, false);
  const std::size_t before = rig.events();
  for (int i = 0; i < 4; ++i) rig.tick(0.5, false);
  EXPECT_EQ(rig.events(), before);
}

// ---- the hair call recording ------------------------------------------------------------------

struct HairRig : CallRig {
  HairRig() {
    change([](AppState& s) { s.hair.step = HairStep::kNextCall; });
  }
  double recorded() { return state().hair.recorded_s; }
};

TEST(CallTick, HairRecordingStartsAtACallAndPushesEveryFiveSecondsAndAt180) {
  HairRig rig;
  rig.tick(0.5, false);
  EXPECT_EQ(rig.state().hair.step, HairStep::kNextCall);
  rig.tick(0.5, true);
  EXPECT_EQ(rig.state().hair.step, HairStep::kRecording);
  EXPECT_EQ(rig.modes(), std::vector<RecordingMode>{RecordingMode::kOnboard});
  EXPECT_EQ(rig.recorded(), 0.0) << "the starting tick doesn't count its own step";

  std::vector<double> pushed;
  for (int i = 0; i < 370; ++i) {
    const std::size_t before = rig.events();
    rig.tick(0.5, true);
    if (rig.events() != before) pushed.push_back(rig.state().hair.recorded_s);
  }
  // 185 s recorded: a push at each 5 s and once when 180 is reached.
  ASSERT_EQ(pushed.size(), 37u);
  EXPECT_EQ(pushed[0], 5.0);
  EXPECT_EQ(pushed[35], 180.0);
  EXPECT_EQ(pushed[36], 185.0);
  EXPECT_EQ(rig.recorded(), 185.0);
  EXPECT_EQ(rig.modes(), std::vector<RecordingMode>{RecordingMode::kOnboard})
      << "the collection leaves the hair recording alone";
}

TEST(CallTick, HairRecordingEndsBySendingOrDiscardingAtThreeMinutes) {
  struct Case {
    double recorded;
    bool sent;
  };
  for (const Case c : {Case{180.0, true}, Case{179.9, false}}) {
    SCOPED_TRACE(c.recorded);
    HairRig rig;
    rig.change([&](AppState& s) {
      s.hair.step = HairStep::kRecording;
      s.hair.recorded_s = c.recorded;
    });
    rig.tick(0.5, false);  // no call, no "now": the call has ended
    const AppState s = rig.state();
    if (c.sent) {
      EXPECT_EQ(s.hair.step, HairStep::kUploading);
      EXPECT_EQ(rig.count("hair_send_thread"), 1u);
    } else {
      EXPECT_EQ(s.hair.step, HairStep::kNextCall);
      EXPECT_EQ(s.hair.recorded_s, 0.0);
      EXPECT_EQ(s.hair.error, "That call was shorter than 3 minutes, so it wasn't kept.");
      EXPECT_EQ(std::ranges::count(rig.backend->call_names(), "remove_onboard_recordings"), 1);
      EXPECT_EQ(rig.count("hair_send_thread"), 0u);
    }
  }
  // At 600 s the recording is handed on while the call still runs, once.
  HairRig rig;
  rig.change([](AppState& s) {
    s.hair.step = HairStep::kRecording;
    s.hair.recorded_s = 599.8;
  });
  rig.tick(0.5, true);
  rig.tick(0.5, true);
  EXPECT_EQ(rig.state().hair.step, HairStep::kUploading);
  EXPECT_EQ(rig.recorded(), 600.3);
  EXPECT_EQ(rig.count("hair_send_thread"), 1u);
}

TEST(CallTick, CollectionWantsThreeSecondsOfFaceAndPresenceAndLetsGoAfterFiveOrThirty) {
  CallRig rig;
  rig.change([](AppState& s) { s.settings.improve = s.settings.improve_voice = true; });
  rig.face = face_seen();
  rig.app->collect_presence = true;
  const auto on_after = [&](double seconds) {
    for (double t = 0; t < seconds; t += 0.5) rig.tick(0.5, false);
    return rig.tracking.collection_on;
  };
  EXPECT_FALSE(on_after(2.5)) << "2.5 s of face and presence";
  EXPECT_TRUE(on_after(1.0));
  EXPECT_EQ(rig.modes(), std::vector<RecordingMode>{RecordingMode::kAuto});
  rig.face.reset();  // the face leaves; presence stays
  EXPECT_TRUE(on_after(29.0));
  EXPECT_FALSE(on_after(1.0)) << "30 s without a face";
  EXPECT_EQ(rig.modes(), (std::vector<RecordingMode>{RecordingMode::kAuto, RecordingMode::kOff}));

  rig.face = face_seen();
  EXPECT_TRUE(on_after(4.0));
  rig.app->collect_presence = false;
  EXPECT_TRUE(on_after(4.5));
  EXPECT_FALSE(on_after(0.5)) << "5 s without presence";

  // A running guided recording owns the recorder: never touched, and no microphone recording.
  rig.change([](AppState& s) { s.onboard.recording = true; });
  rig.app->collect_presence = true;
  const std::size_t modes = rig.modes().size();
  on_after(10);
  EXPECT_EQ(rig.modes().size(), modes);
  std::lock_guard lock(rig.backend->mutex);
  EXPECT_FALSE(rig.backend->mic_recordings.back());
}

// Saving clips off (either half of the consent): a call with a face and presence throughout keeps
// only its length in the call log; nothing is recorded and the microphone is never asked for.
TEST(CallTick, WithoutConsentACallKeepsOnlyItsLength) {
  struct Case {
    bool improve, improve_voice;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(std::to_string(c.improve) + std::to_string(c.improve_voice));
    CallRig rig;
    rig.change([&](AppState& s) {
      s.settings.improve = c.improve;
      s.settings.improve_voice = c.improve_voice;
    });
    rig.face = face_seen();
    rig.app->collect_presence = true;
    rig.backend->mic = MicPermission::kUndetermined;
    rig.tick(0.5, true);
    rig.backend->mic = MicPermission::kGranted;
    for (int i = 0; i < 59; ++i) rig.tick(0.5, true);   // 30 s of call
    for (int i = 0; i < 11; ++i) rig.tick(0.5, false);  // and over
    const CallStore log = rig.log();
    EXPECT_FALSE(log.open);
    ASSERT_EQ(log.done.size(), 1u);
    EXPECT_EQ(log.done[0].seconds, 34.5) << "30 s read and the grace after it";
    EXPECT_FALSE(rig.tracking.collection_on);
    EXPECT_TRUE(rig.modes().empty()) << "the recorder was asked for a mode";
    EXPECT_EQ(rig.count("request_mic_access"), 0u);
    std::lock_guard lock(rig.backend->mutex);
    EXPECT_EQ(std::ranges::count(rig.backend->mic_recordings, true), 0) << "the microphone was recorded";
  }
}

TEST(CallTick, RecordingSourceFollowsTheCall) {
  CallRig rig;
  rig.tick(0.5, true);
  for (int i = 0; i < 10; ++i) rig.tick(0.5, false);
  std::lock_guard lock(rig.backend->mutex);
  EXPECT_EQ(rig.backend->recording_sources, std::vector<std::string>{"app"}) << "starts as \"call\"";
}

TEST(CallTick, HairChecksWaitTheirTimesAndShareOneRunningFlag) {
  for (const bool quick : {false, true}) {
    SCOPED_TRACE(quick);
    CallRig rig;
    rig.backend->quick = quick;
    const std::int64_t day = 86'400;
    const std::uint64_t now_s = 1'700'000'000;
    rig.change([&](AppState& s) {
      s.hair.model = true;
      s.hair.model_since = now_s - (quick ? 30 : 2 * day);
    });
    rig.tick(0.5, false);
    EXPECT_EQ(rig.count("hair_adhoc_check"), 0u) << "in use for less than the wait";
    rig.change([&](AppState& s) { s.hair.model_since = now_s - (quick ? 50 : 4 * day); });
    rig.tick(0.5, false);
    EXPECT_EQ(rig.count("hair_adhoc_check"), 1u);
    rig.tick(quick ? 19 : 21'599, false);
    EXPECT_EQ(rig.count("hair_adhoc_check"), 1u);
    rig.tick(1, false);
    EXPECT_EQ(rig.count("hair_adhoc_check"), 2u);
  }
  CallRig rig;
  rig.change([](AppState& s) { s.signed_in = true; });
  rig.hold_threads = true;
  rig.tick(0.5, false);
  EXPECT_EQ(rig.held.size(), 1u) << "the newer-model check";
  rig.tick(600, false);
  EXPECT_EQ(rig.held.size(), 1u) << "still running: none started";
  rig.held[0]();
  EXPECT_FALSE(rig.tracking.running->load());
  rig.tick(600, false);
  EXPECT_EQ(rig.held.size(), 2u);
}

TEST(CallTick, TwoSendsInARowStartOneSendThread) {
  CallRig rig;
  rig.hold_threads = true;
  send_call_recording(rig.app, rig.services);
  send_call_recording(rig.app, rig.services);
  EXPECT_EQ(rig.held.size(), 1u);
  EXPECT_EQ(rig.state().hair.step, HairStep::kUploading);
  rig.held[0]();
  EXPECT_FALSE(hair_send_running().load());
  send_call_recording(rig.app, rig.services);
  EXPECT_EQ(rig.held.size(), 2u);
  rig.held[1]();
}

}  // namespace
}  // namespace vz::app
