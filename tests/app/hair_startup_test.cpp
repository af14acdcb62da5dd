// The hair start-up and the end of a capture session, each as a table of the guided recording's
// states, checked on the backend's calls, the state afterwards and the threads started.
#include "vz/app/calls/hair_startup.h"

#include <gtest/gtest.h>

#include "fakes/call_rig.h"
#include "vz/app/state/capture_session.h"

namespace vz::app {
namespace {

using test::CallRig;

std::vector<std::string> shots(std::size_t n) { return std::vector<std::string>(n, "shot"); }

// The backend calls among those that change recordings.
std::vector<std::string> recording_calls(test::FakeBackend& backend) {
  std::vector<std::string> out;
  for (const auto& name : backend.call_names()) {
    if (name == "remove_onboard_recordings" || name == "remove_guided_recordings" || name == "set_recording_mode" ||
        name == "set_shot_active") {
      out.push_back(name);
    }
  }
  return out;
}

TEST(HairStartup, SettlesTheLeftOverCaptureAndItsRecordings) {
  struct Case {
    const char* name;
    OnboardPane pane;
    OnboardRoutine routine;
    bool cut;
    std::uint64_t next, count;
    bool on_disk;
    HairStep step;
    double recorded;
    // Expected:
    OnboardPane pane_after;
    std::uint64_t next_after;
    std::vector<std::string> calls;
    bool sent;
    double recorded_after;
  };
  using P = OnboardPane;
  using R = OnboardRoutine;
  const std::vector<std::string> discard = {"remove_onboard_recordings"};
  const Case cases[] = {
      {"guided, shots done",
       P::kCapture,
       R::kGuided,
       false,
       2,
       5,
       false,
       HairStep::kIdle,
       0,
       P::kDone,
       2,
       {},
       false,
       0},
      {"guided, nothing shot",
       P::kCapture,
       R::kGuided,
       false,
       0,
       5,
       false,
       HairStep::kIdle,
       0,
       P::kCapture,
       0,
       {},
       false,
       0},
      {"first-time, not cut", P::kCapture, R::kOnboard, false, 3, 8, false, HairStep::kIdle, 0, P::kCapture, 0, discard,
       false, 0},
      {"first-time, cut, on disk",
       P::kCapture,
       R::kOnboard,
       true,
       3,
       8,
       true,
       HairStep::kIdle,
       0,
       P::kDone,
       8,
       {},
       true,
       0},
      {"done pane, 180 s recorded",
       P::kDone,
       R::kOnboard,
       false,
       3,
       8,
       true,
       HairStep::kNextCall,
       180.0,
       P::kDone,
       3,
       {},
       true,
       180.0},
      {"done pane, 179.9 s recorded", P::kDone, R::kOnboard, false, 3, 8, true, HairStep::kNextCall, 179.9, P::kDone, 3,
       discard, false, 0},
      {"nothing on disk",
       P::kDone,
       R::kOnboard,
       false,
       3,
       8,
       false,
       HairStep::kNextCall,
       179.9,
       P::kDone,
       3,
       {},
       false,
       179.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallRig rig;
    rig.backend->onboard_recordings = c.on_disk;
    rig.change([&](AppState& s) {
      s.onboard.pane = c.pane;
      s.onboard.routine = c.routine;
      s.onboard.cut = c.cut;
      s.onboard.next = c.next;
      s.onboard.shots = shots(c.count);
      s.onboard.recording = c.pane == P::kCapture;
      s.hair.step = c.step;
      s.hair.recorded_s = c.recorded;
    });
    hair_startup(rig.app, rig.tracking, rig.services);
    const AppState s = rig.state();
    EXPECT_EQ(s.onboard.pane, c.pane_after);
    EXPECT_EQ(s.onboard.next, c.next_after);
    if (c.pane_after == P::kDone) {
      EXPECT_FALSE(s.onboard.recording);
    }
    EXPECT_EQ(recording_calls(*rig.backend), c.calls);
    EXPECT_EQ(rig.count("hair_send_thread"), c.sent ? 1u : 0u);
    EXPECT_EQ(s.hair.recorded_s, c.recorded_after);
    EXPECT_EQ(rig.started.front(), "hair_model_loader");
    EXPECT_TRUE(rig.started.back().starts_with("hair_job_check")) << rig.started.back();
    EXPECT_TRUE(rig.tracking.last_hair_model_check);
    hair_send_running().store(false);
  }
}

TEST(CaptureSession, EndsTheSessionByRoutineCutAndUploader) {
  struct Case {
    const char* name;
    OnboardRoutine routine;
    bool cut;
    bool uploader;
    CaptureEnd how;
    // Expected:
    std::vector<std::string> calls;
    std::uint64_t next_after;
    HairStep step_after;
    bool sent;
  };
  using R = OnboardRoutine;
  using E = CaptureEnd;
  const std::vector<std::string> kept = {"set_shot_active", "set_recording_mode"};
  const Case cases[] = {
      {"first-time, cut, uploader", R::kOnboard, true, true, E::kStopped, kept, 8, HairStep::kGuided, true},
      {"first-time, cut, cloud off", R::kOnboard, true, false, E::kStopped, kept, 8, HairStep::kIdle, false},
      {"first-time, not cut",
       R::kOnboard,
       false,
       true,
       E::kStopped,
       {"set_shot_active", "remove_onboard_recordings"},
       0,
       HairStep::kIdle,
       false},
      {"guided",
       R::kGuided,
       true,
       true,
       E::kStopped,
       {"set_shot_active", "remove_guided_recordings"},
       3,
       HairStep::kGuided,
       false},
      // A recorder that stopped by itself keeps what it recorded, as a cut take.
      {"first-time, not cut, recorder stopped", R::kOnboard, false, true, E::kRecorderStopped, kept, 8,
       HairStep::kGuided, true},
      {"first-time, not cut, recorder stopped, cloud off", R::kOnboard, false, false, E::kRecorderStopped, kept, 8,
       HairStep::kIdle, false},
      {"guided, recorder stopped", R::kGuided, false, true, E::kRecorderStopped, kept, 3, HairStep::kGuided, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallRig rig;
    if (!c.uploader) rig.backend->offline_dir = rig.dir.path() / "recordings";
    rig.backend->guided_waiting = true;
    rig.change([&](AppState& s) {
      s.onboard.pane = OnboardPane::kCapture;
      s.onboard.routine = c.routine;
      s.onboard.cut = c.cut;
      s.onboard.recording = true;
      s.onboard.next = 3;
      s.onboard.shots = shots(8);
      s.onboard.was_paused = true;
      s.hair.step = HairStep::kGuided;
    });
    auto shown = end_capture_session(rig.app, rig.services, c.how);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->onboard.cut, c.cut || c.how == CaptureEnd::kRecorderStopped);
    EXPECT_EQ(shown->onboard.pane, OnboardPane::kDone);
    EXPECT_FALSE(shown->onboard.recording);
    EXPECT_EQ(shown->onboard.ended, OnboardEnd::kStopped);
    EXPECT_TRUE(shown->onboard.uploading);
    EXPECT_FALSE(shown->enabled) << "the capture had switched the effects on";
    EXPECT_EQ(shown->onboard.next, c.next_after);
    EXPECT_EQ(recording_calls(*rig.backend), c.calls);
    EXPECT_EQ(rig.state().hair.step, c.sent ? HairStep::kUploading : c.step_after);
    EXPECT_EQ(rig.count("hair_send_thread"), c.sent ? 1u : 0u);
    EXPECT_EQ(rig.started.front(), "stop_speaking");
    EXPECT_EQ(std::ranges::count(rig.backend->call_names(), "eye_take_discard"), 1);
    hair_send_running().store(false);
  }
}

TEST(CaptureSession, AnEyeTakeRunRestoresTheEndWordKeptAside) {
  CallRig rig;
  rig.change([](AppState& s) {
    s.onboard.pane = OnboardPane::kCapture;
    s.onboard.eyes = true;
    s.onboard.uploading = false;
    s.onboard.resume_ended = OnboardEnd::kDone;
  });
  rig.backend->guided_waiting = true;
  auto shown = end_capture_session(rig.app, rig.services);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->onboard.ended, OnboardEnd::kDone);
  EXPECT_FALSE(shown->onboard.uploading) << "not refreshed for an eye-take run";
  EXPECT_FALSE(rig.state().onboard.resume_ended);
  EXPECT_TRUE(recording_calls(*rig.backend).empty()) << "it wasn't recording";
}

}  // namespace
}  // namespace vz::app
