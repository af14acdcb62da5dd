// The guided recording's commands through the command layer, against the real App and push step
// and the recording backend double.
#include <gtest/gtest.h>

#include "fakes/cmd_fakes.h"
#include "vz/app/state/capture.h"
#include "vz/app/state/capture_lock.h"
#include "vz/app/shell/setup.h"
#include "vz/app/state/shots.h"
#include "vz/core/fluent.h"
#include "vz/app/devices/call_codec.h"
#include "vz/app/state/face_status.h"

namespace vz::app {
namespace {

using vz::collect::RecordingMode;
using vz::core::Json;
using vz::core::t;
using Names = std::vector<std::string>;

struct OnboardCommands : test::CmdFixture {
  void SetUp() override {
    CmdFixture::SetUp();
    handle->app->frame_stats = std::make_shared<FrameStats>();
    edit([](AppState& s) {
      s.settings.improve = true;
      s.settings.improve_voice = true;
      s.onboard.pane = OnboardPane::kDone;
    });
  }
  Json ok(std::string_view name, Json args = Json::object()) {
    Answer a = run(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.body;
    return a.ok ? *vz::core::parse_json(a.body) : Json();
  }
  std::string err(std::string_view name, Json args = Json::object()) {
    Answer a = run(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << ": " << a.body;
    return a.body;
  }
  void clear_calls() {
    std::lock_guard lock(backend->mutex);
    backend->log.clear();
    backend->recording_modes.clear();
    backend->shot_active_calls.clear();
  }
  // The backend calls of the recording, without the push step's own calls.
  Names recorder_calls() {
    Names out;
    for (const std::string& name : backend->call_names()) {
      if (name != "set_look_params" && name != "set_enabled" && name != "set_call_quality" && name != "signed_in" &&
          name != "wants_shape_model") {
        out.push_back(name);
      }
    }
    return out;
  }
};

TEST_F(OnboardCommands, ShotChoiceBeforeAndAfterAModel) {
  EXPECT_EQ(ok("capture_shots", {{"bins", Json::array()}}), Json(all_shot_names()));
  EXPECT_EQ(ok("capture_shots", {{"bins", {"lean"}}}), Json(all_shot_names()));
  edit([](AppState& s) { s.hair.model = true; });
  EXPECT_EQ(ok("capture_shots", {{"bins", {"lean"}}}), Json(Names{"distance"}));
  EXPECT_EQ(ok("capture_shots", {{"bins", {"talking"}}}),
            Json(Names{"still", "neutral_talk", "expressions", "free_talk", "light_backlit"}));
  EXPECT_EQ(ok("capture_shots", {{"bins", {"nope"}}}), Json::array());
  EXPECT_EQ(err("capture_for", {{"bins", {"nope"}}}), t("onboard-err-nothing"));
  EXPECT_EQ(state().onboard.pane, OnboardPane::kDone);

  Json snap = ok("capture_for", {{"bins", {"lean"}}});
  EXPECT_EQ(snap["onboard"]["shots"], Json(Names{"distance"}));
  EXPECT_EQ(snap["onboard"]["bins"], Json(Names{"lean"}));
  EXPECT_EQ(snap["onboard"]["pane"], "capture");
  EXPECT_EQ(err("capture_for", {{"bins", {"lean"}}}), t("onboard-err-running"));
  EXPECT_NE(err("capture_shots", {{"bins", "lean"}}), "");  // argument error
}

TEST_F(OnboardCommands, FillRunFromCells) {
  EXPECT_EQ(err("capture_cells", {{"cells", {"hands"}}}), t("clips-rec-nothing"));
  // Saving clips off: no run that would record them, whichever of the two settings is off.
  const std::pair<bool, bool> saving_off[] = {{false, false}, {true, false}, {false, true}};
  for (auto [improve, voice] : saving_off) {
    edit([&](AppState& s) {
      s.settings.improve = improve;
      s.settings.improve_voice = voice;
    });
    EXPECT_EQ(err("capture_cells", {{"cells", {"left"}}, {"fill", true}}), t("onboard-err-saving-off"));
    EXPECT_EQ(state().onboard.pane, OnboardPane::kDone);
    EXPECT_FALSE(state().onboard.fill);
  }
  edit([](AppState& s) {
    s.settings.improve = true;
    s.settings.improve_voice = true;
    s.mic = vz::app::MicPermission::kDenied;  // only the saving settings count here
  });
  for (const char* cell : {"left", "front"}) {
    edit([](AppState& s) { s.onboard.pane = OnboardPane::kDone; });
    Json snap = ok("capture_cells", {{"cells", {"x", cell}}, {"fill", true}});
    EXPECT_EQ(snap["onboard"]["shots"], Json(Names{"fill_front", "fill_turns"})) << cell;
    EXPECT_EQ(snap["onboard"]["fill"], true);
    EXPECT_EQ(snap["onboard"]["routine"], "guided");
  }
  EXPECT_EQ(err("capture_cells", {{"cells", {"left"}}}), t("clips-rec-busy"));
}

TEST_F(OnboardCommands, AdhocRefusalKeepsTheListTaken) {
  edit([](AppState& s) { s.hair.adhoc = Names{"nope"}; });
  EXPECT_EQ(err("adhoc_start"), "nothing to record");
  EXPECT_FALSE(state().hair.adhoc);

  edit([](AppState& s) {
    s.hair.adhoc = Names{"hands"};
    s.mic = vz::app::MicPermission::kDenied;
  });
  EXPECT_EQ(err("adhoc_start"), t("onboard-err-mic-off"));
  EXPECT_FALSE(state().hair.adhoc);
  EXPECT_TRUE(state().hair.adhoc_seen);
  EXPECT_EQ(state().onboard.pane, OnboardPane::kDone);

  edit([](AppState& s) {
    s.hair.adhoc = Names{"hands"};
    s.mic = vz::app::MicPermission::kGranted;
  });
  Json snap = ok("adhoc_start");
  EXPECT_EQ(snap["onboard"]["shots"], Json(Names{"hands_head", "objects"}));
  edit([](AppState& s) { s.hair.adhoc = Names{"x"}; });
  EXPECT_EQ(ok("adhoc_dismiss")["hair"]["adhoc"], Json());
}

TEST_F(OnboardCommands, ShotBeginChoosesCuesAndStartsCollecting) {
  EXPECT_EQ(err("shot_begin", {{"name", "nope"}}), "no such shot");
  Json given = Json::array();
  for (int i = 0; i < 33; ++i) given.push_back(Json::array({i, "cue"}));
  ok("shot_begin", {{"name", "still"}, {"cues", given}});  // 33: the shot's own
  given.erase(given.size() - 1);
  ok("shot_begin", {{"name", "still"}, {"cues", given}});  // 32: the given ones
  ok("shot_begin", {{"name", "still"}, {"cues", Json::array()}});
  ASSERT_EQ(backend->shot_cues.size(), 3u);
  EXPECT_EQ(backend->shot_cues[0].second.size(), 1u);
  EXPECT_EQ(backend->shot_cues[0].second[0].text, "Hold still and look at the camera");
  EXPECT_EQ(backend->shot_cues[1].second.size(), 32u);
  EXPECT_EQ(backend->shot_cues[1].second[31].at_ms, 31000.0);
  EXPECT_EQ(backend->shot_cues[2].second.size(), 1u);
  EXPECT_NE(err("shot_begin", {{"name", "still"}, {"cues", Json::array({Json::array({1})})}}), "");
}

TEST_F(OnboardCommands, ReportsReachTheSummaryThroughTheFrameSink) {
  // The product's frame callback, as the setup step installs it.
  connect_call_outputs(*backend, nullptr, 16, handle->app->frame_stats);
  vz::backend::FrameSink sink = backend->frame_sink;
  ASSERT_TRUE(sink);
  ok("shot_begin", {{"name", "still"}});
  sink({.t_ms = 0, .face_present = true});
  sink({.t_ms = 40, .face_present = true});
  EXPECT_TRUE(ok("get_coach")["face"].get<bool>());
  Json summary = ok("shot_summary");
  EXPECT_EQ(summary["frames"], 2);
  EXPECT_EQ(summary["face"], 1.0);
  EXPECT_EQ(summary["seconds"].get<double>(), vz::core::json_f32(0.04f).get<double>());
  EXPECT_EQ(ok("shot_summary")["frames"], 0);  // the reports are gone
}

TEST_F(OnboardCommands, PauseAndShotEndCallTheRecorderInOrder) {
  clear_calls();
  EXPECT_EQ(run("capture_pause").body, "null");
  EXPECT_EQ(recorder_calls(), (Names{"set_shot_active", "eye_take_pause", "note_shot"}));
  EXPECT_EQ(backend->shot_active_calls, std::vector<bool>{false});
  clear_calls();
  Json snap = ok("shot_end", {{"keep", true}, {"next", 4}});
  EXPECT_EQ(snap["onboard"]["next"], 4);
  EXPECT_EQ(recorder_calls(), (Names{"set_shot_active", "note_shot"}));
  EXPECT_EQ(backend->shot_active_calls, std::vector<bool>{true});
}

TEST_F(OnboardCommands, CutLocalAndThroughTheService) {
  backend->offline_dir = dir.path();
  clear_calls();
  Json snap = ok("capture_cut");
  EXPECT_EQ(snap["onboard"]["cut"], true);
  EXPECT_EQ(snap["onboard"]["recorded"], false);
  EXPECT_EQ(recorder_calls(), (Names{"shot_mark", "recordings_dir_when_offline"}));

  backend->offline_dir.reset();
  backend->upload_detail_answer = "hair-1";
  edit([](AppState& s) { s.onboard.cut = false; });
  snap = ok("capture_cut");
  EXPECT_EQ(snap["onboard"]["cut"], true);
  EXPECT_EQ(snap["onboard"]["recorded"], true);
  // The poll thread finds the job at once and records it.
  for (int i = 0; i < 500 && !state().hair.job; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(state().hair.job);
  EXPECT_EQ(state().hair.job->job_id, "hair-1");
}

TEST_F(OnboardCommands, StartAndDoneRoundTripTheEffect) {
  edit([](AppState& s) { s.enabled = false; });
  ok("capture_for", {{"bins", Json::array()}});
  EXPECT_TRUE(state().onboard.was_paused);
  clear_calls();
  Json snap = ok("capture_start");
  EXPECT_EQ(snap["onboard"]["recording"], true);
  EXPECT_EQ(recorder_calls(), (Names{"set_recording_mode", "shot_look"}));
  EXPECT_EQ(backend->recording_modes, std::vector<RecordingMode>{RecordingMode::kGuided});
  clear_calls();
  ok("capture_start");  // already recording: the recorder is left alone
  EXPECT_EQ(recorder_calls(), Names{});

  backend->guided_waiting = true;
  clear_calls();
  snap = ok("capture_done");
  EXPECT_EQ(recorder_calls(), (Names{"set_recording_mode", "recordings_dir_when_offline", "has_guided_recordings"}));
  EXPECT_EQ(backend->recording_modes, std::vector<RecordingMode>{RecordingMode::kOff});
  EXPECT_EQ(snap["onboard"]["pane"], "done");
  EXPECT_EQ(snap["onboard"]["ended"], "done");
  EXPECT_EQ(snap["onboard"]["next"], 11);
  EXPECT_EQ(snap["onboard"]["recorded"], true);
  EXPECT_EQ(snap["onboard"]["uploading"], true);
  EXPECT_EQ(snap["onboard"]["wasPaused"], false);
  EXPECT_EQ(snap["enabled"], false);
}

// The recorder refused to start: the command says so, and the run is left as it was, not recording.
TEST_F(OnboardCommands, AStartTheRecorderRefusesIsAnsweredAsAFailure) {
  edit([](AppState& s) { s.enabled = false; });
  ok("capture_for", {{"bins", Json::array()}});
  edit([](AppState& s) { s.enabled = false; });
  backend->recording_refused = "the disk is gone";
  clear_calls();
  Answer refused = run("capture_start");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, vz::core::ts("onboard-err-start", {{"why", "the disk is gone"}}));
  EXPECT_EQ(recorder_calls(), Names{"set_recording_mode"}) << "no look for a recording that isn't there";
  EXPECT_FALSE(state().onboard.recording);
  EXPECT_FALSE(state().enabled);
}

TEST_F(OnboardCommands, OnboardRoutineStartSetsTheHairStep) {
  edit([](AppState& s) { ASSERT_TRUE(install_capture_run(s, OnboardRoutine::kOnboard, {"still"}).has_value()); });
  ok("capture_start");
  EXPECT_EQ(backend->recording_modes, std::vector<RecordingMode>{RecordingMode::kOnboard});
  EXPECT_EQ(state().hair.step, HairStep::kGuided);
  backend->offline_dir = dir.path();
  ok("capture_done");
  EXPECT_EQ(state().hair.step, HairStep::kIdle);
  EXPECT_FALSE(state().onboard.recorded);
}

TEST_F(OnboardCommands, AFinishedFirstTimeRunIsSentOnlyWhenRecordingsGoToTheService) {
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "kept on this machine" : "uploaded");
    backend->offline_dir = local ? std::optional<std::filesystem::path>(dir.path()) : std::nullopt;
    edit([](AppState& s) {
      ASSERT_TRUE(install_capture_run(s, OnboardRoutine::kOnboard, {"still"}).has_value());
      s.hair.step = HairStep::kIdle;
    });
    ok("capture_start");
    {
      std::lock_guard lock(backend->mutex);
      backend->held = {"hair_current"};  // the send thread waits at the upload
    }
    Json snap = ok("capture_done");
    EXPECT_EQ(snap["onboard"]["ended"], "done");
    // The send marks the hair step as uploading after the push the command answers.
    EXPECT_EQ(state().hair.step, local ? HairStep::kIdle : HairStep::kUploading);
    if (!local) backend->await_waiting("hair_current");
    {
      std::lock_guard lock(backend->mutex);
      backend->held.clear();
    }
    backend->changed.notify_all();
    EXPECT_TRUE(test::hair_send_ended());
  }
}

TEST_F(OnboardCommands, StopEndsTheSessionAndAnswersItsState) {
  struct Row {
    const char* name;
    OnboardRoutine routine;
    bool eyes;
    Names calls;
    const char* ended;
  };
  const Row rows[] = {
      {"guided run",
       OnboardRoutine::kGuided,
       false,
       {"eye_take_discard", "recordings_dir_when_offline", "set_shot_active", "remove_guided_recordings",
        "has_guided_recordings"},
       "stopped"},
      {"first-time run",
       OnboardRoutine::kOnboard,
       false,
       {"eye_take_discard", "recordings_dir_when_offline", "set_shot_active", "remove_onboard_recordings",
        "has_guided_recordings"},
       "stopped"},
      {"eye run",
       OnboardRoutine::kGuided,
       true,
       {"eye_take_discard", "recordings_dir_when_offline", "set_shot_active", "remove_guided_recordings"},
       "done"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    edit([&](AppState& s) {
      s.enabled = false;
      ASSERT_TRUE(install_capture_run(s, row.routine, {"still", "distance"}).has_value());
      s.onboard.next = 1;
      s.onboard.recording = true;
      s.onboard.eyes = row.eyes;
      s.onboard.resume_ended = OnboardEnd::kDone;
    });
    clear_calls();
    Json snap = ok("capture_stop");
    EXPECT_EQ(recorder_calls(), row.calls);
    EXPECT_EQ(snap["onboard"]["pane"], "done");
    EXPECT_EQ(snap["onboard"]["recording"], false);
    EXPECT_EQ(snap["onboard"]["ended"], row.ended);
    EXPECT_EQ(snap["enabled"], false) << "the run had switched the effect on";
    EXPECT_EQ(snap, *vz::core::parse_json(*get_state(*handle->app))) << "the answer is the pushed state";
  }
}

TEST_F(OnboardCommands, LeavingThePane) {
  struct Row {
    const char* pane;
    bool recording;
    Names calls;
    OnboardPane after;
  };
  const Row rows[] = {
      {"look", true, {"note_shot", "set_shot_active", "set_recording_mode"}, OnboardPane::kDone},
      {"done", false, {"note_shot"}, OnboardPane::kDone},
      {"capture", true, {"note_shot"}, OnboardPane::kCapture},
  };
  for (const Row& row : rows) {
    edit([&](AppState& s) {
      s.enabled = false;
      ASSERT_TRUE(install_capture_run(s, OnboardRoutine::kGuided, {"still"}).has_value());
      s.onboard.recording = row.recording;
    });
    clear_calls();
    Json snap = ok("onboard_go", {{"pane", row.pane}});
    EXPECT_EQ(recorder_calls(), row.calls) << row.pane;
    EXPECT_EQ(state().onboard.pane, row.after) << row.pane;
    if (row.after == OnboardPane::kDone) {
      EXPECT_FALSE(state().onboard.recording);
      EXPECT_FALSE(state().enabled) << row.pane;
    }
  }
  EXPECT_NE(err("onboard_go", {{"pane", "wide"}}), "");

  edit([](AppState& s) {
    ASSERT_TRUE(install_capture_run(s, OnboardRoutine::kOnboard, {"still"}).has_value());
    s.onboard.recording = true;
    s.hair.recorded_s = 30;
  });
  clear_calls();
  ok("onboard_later");
  EXPECT_EQ(recorder_calls(), Names{"remove_onboard_recordings"});
  EXPECT_EQ(state().hair.step, HairStep::kNextCall);
  EXPECT_EQ(state().hair.recorded_s, 0);
  EXPECT_EQ(state().onboard.pane, OnboardPane::kDone);
}

TEST_F(OnboardCommands, CutRunsWhileAnAsynchronousBodyHoldsTheCaptureLock) {
  backend->hold("set_recording_mode");
  auto done = call(handle, "capture_done");
  backend->await_waiting("set_recording_mode");
  backend->offline_dir = dir.path();
  EXPECT_TRUE(run("capture_cut").ok);  // synchronous, takes no capture lock
  backend->release("set_recording_mode");
  EXPECT_TRUE(done.get().ok);
}

}  // namespace
}  // namespace vz::app

namespace vz::app {
namespace {

TEST_F(OnboardCommands, EyeTakeEndAnswersTheSummaryInOrder) {
  vz::engine::EyeSummary summary;
  summary.seconds = 46.5f;
  summary.frames = 1380;
  summary.face = 0.9f;
  summary.cam_open = 0.75f;
  summary.cam_spread = 1.0f;
  summary.dot_follow = 0.3f;
  backend->eye_take_end_answer = summary;
  EXPECT_EQ(
      run("eye_take_end").body,
      R"({"seconds":46.5,"frames":1380,"face":0.9,"cam_open":0.75,"cam_spread":1.0,"turn_open":0.0,"turn_spread":0.0,"screen_open":0.0,"screen_off":0.0,"dot_follow":0.3})");
  backend->eye_take_end_answer = std::unexpected(std::string("no eye take"));
  EXPECT_EQ(err("eye_take_end"), "no eye take");
}

TEST_F(OnboardCommands, EyeTakeKeepHandsTheCallFlagToTheTraining) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run("eye_take_keep", {{"keep", true}}).body, "null");
  EXPECT_EQ(run("eye_take_keep", {{"keep", false}}).body, "null");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vesmor: eye take kept\nVesmor: eye take dropped\n");
  // A refused keep kept or dropped nothing, and says neither.
  backend->eye_take_keep_answer = std::unexpected(std::string("no eye take to keep"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(err("eye_take_keep", {{"keep", true}}), "no eye take to keep");
  EXPECT_EQ(err("eye_take_keep", {{"keep", false}}), "no eye take to keep");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(backend->eye_keeps, (std::vector<bool>{true, false, true, false}));
  ASSERT_TRUE(backend->eye_take_check);
  auto check = backend->eye_take_check;
  EXPECT_FALSE(check());
  *handle->app->frame_stats->in_call = 1;
  EXPECT_TRUE(check());
  handle->app->frame_stats.reset();  // the check keeps the flag alive on its own
  EXPECT_TRUE(check());
}

TEST_F(OnboardCommands, EyesDoneRestoresTheEarlierEnd) {
  struct Row {
    std::optional<OnboardEnd> kept;
    bool was_paused;
  };
  for (const Row& row : {Row{OnboardEnd::kDone, true}, Row{std::nullopt, false}}) {
    edit([&](AppState& s) {
      s.enabled = true;
      s.onboard.pane = OnboardPane::kCapture;
      s.onboard.eyes = true;
      s.onboard.recording = true;
      s.onboard.was_paused = row.was_paused;
      s.onboard.ended = OnboardEnd::kStopped;
      s.onboard.resume_ended = row.kept;
    });
    clear_calls();
    Json snap = ok("eyes_done");
    EXPECT_EQ(recorder_calls(), Names{"eye_take_discard"});
    EXPECT_EQ(snap["onboard"]["pane"], "done");
    EXPECT_EQ(snap["onboard"]["recording"], false);
    EXPECT_EQ(snap["onboard"]["eyes"], true);
    EXPECT_EQ(snap["onboard"]["ended"], row.kept ? Json("done") : Json());
    EXPECT_EQ(snap["enabled"], !row.was_paused);
    EXPECT_FALSE(state().onboard.resume_ended);
  }
}

}  // namespace
}  // namespace vz::app
