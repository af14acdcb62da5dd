// The hair commands through call(): hair_record, hair_cancel, hair_retry, hair_pick and
// hair_more on FakeBackend, and the reference requests as the stub service receives them from
// the product backend.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "vz/app/state/capture_lock.h"
#include "look_jobs_fixture.h"
#include "stub_service_fixture.h"
#include "vz/app/hair/hair_jobs.h"
#include "vz/app/calls/hair_startup.h"
#include "vz/app/state/shots.h"

namespace vz::app::test {
namespace {

using vz::collect::JobAnswer;
using vz::collect::RecordingMode;
using RedoAnswer = std::expected<JobAnswer, std::string>;

Job hair_job(std::string id, std::string state, std::optional<std::string> message = std::nullopt) {
  Job job;
  job.job_id = std::move(id);
  job.state = std::move(state);
  job.message = std::move(message);
  job.references = {"r1", "r2"};
  job.round = 3;
  return job;
}

struct HairCommands : LookJobsFixture {
  void allow_recording(bool on = true) {
    edit([on](AppState& s) {
      s.settings.improve = on;
      s.settings.improve_voice = on;
    });
  }
  void hair(HairStep step, std::optional<Job> job = std::nullopt, double recorded = 0) {
    edit([&](AppState& s) {
      s.hair.step = step;
      s.hair.job = job;
      s.hair.recorded_s = recorded;
    });
  }
  // The state as the page sees it.
  std::string shown() { return state_json(snapshot(state())); }
  std::size_t calls_of(const std::string& name) {
    std::lock_guard lock(backend->mutex);
    return std::ranges::count_if(backend->log, [&](const FakeBackend::Call& c) { return c.name == name; });
  }
  void redo_answers(RedoAnswer answer) {
    std::lock_guard lock(backend->mutex);
    backend->hair_scripts.redo_hair = [answer] { return answer; };
  }
};

// ---- hair_record -----------------------------------------------------------------------------

TEST_F(HairCommands, AnyWordButNowAndGuidedRecordsDuringTheNextCallWithAFreshRun) {
  allow_recording();
  for (const char* mode : {"", "NOW", "later", " now"}) {
    SCOPED_TRACE(mode);
    edit([](AppState& s) {
      s.hair.step = HairStep::kFailed;
      s.hair.error = "earlier";
      s.onboard.pane = OnboardPane::kCapture;
      s.onboard.routine = OnboardRoutine::kGuided;
      s.onboard.bins = {"yaw_left"};
      s.onboard.recorded = true;
      s.onboard.next = 4;
      s.onboard.speed = 1.5;
      s.onboard.cut = s.onboard.recording = s.onboard.fill = s.onboard.eyes = true;
      s.onboard.ended = OnboardEnd::kStopped;
      s.onboard.resume_ended = OnboardEnd::kDone;
      s.onboard.fill_light = "warm";
      s.onboard.refused = "no";
    });
    ASSERT_TRUE(run("hair_record", Json{{"mode", mode}}).ok);
    const AppState s = state();
    EXPECT_EQ(s.hair.step, HairStep::kNextCall);
    EXPECT_FALSE(s.hair.error);
    Onboard reset;
    reset.shots = all_shot_names();
    reset.bins = {"yaw_left"};
    reset.recorded = true;
    reset.speed = 1.0;
    EXPECT_EQ(s.onboard, reset);
  }
  EXPECT_EQ(calls_of("set_recording_mode"), 0u);
}

TEST_F(HairCommands, NowStartsTheRecorderOnceAndIsRefusedWhileSavingIsOff) {
  // Saving clips off: "now" is refused even while a job runs, before anything else.
  hair(HairStep::kJob, hair_job("h1", "training"));
  const std::size_t before = events();
  EXPECT_EQ(run("hair_record", Json{{"mode", "now"}}),
            (Answer{false, "Saving clips is off. Turn it on in Settings to record."}));
  EXPECT_EQ(events(), before);

  allow_recording();
  const std::string during_job = shown();
  Answer answer = run("hair_record", Json{{"mode", "now"}});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.body, during_job) << "a hair job under way is left alone";

  // A recorder that refuses the start: the failure is the answer, and nothing is recording.
  hair(HairStep::kIdle);
  backend->recording_refused = "the disk is gone";
  const std::size_t before_refusal = events();
  EXPECT_EQ(run("hair_record", Json{{"mode", "now"}}),
            (Answer{false, vz::core::ts("onboard-err-start", {{"why", "the disk is gone"}})}));
  EXPECT_EQ(events(), before_refusal);
  EXPECT_EQ(state().hair.step, HairStep::kIdle);
  backend->recording_refused.reset();
  {
    std::lock_guard lock(backend->mutex);
    backend->recording_modes.clear();
  }

  ASSERT_TRUE(run("hair_record", Json{{"mode", "now"}}).ok);
  ASSERT_TRUE(run("hair_record", Json{{"mode", "now"}}).ok);
  EXPECT_EQ(state().hair.step, HairStep::kRecording);
  EXPECT_TRUE(state().hair.now);
  EXPECT_EQ(state().onboard.pane, OnboardPane::kDone);
  std::lock_guard lock(backend->mutex);
  EXPECT_EQ(backend->recording_modes, (std::vector<RecordingMode>{RecordingMode::kOnboard}))
      << "the second call found recording";
}

TEST_F(HairCommands, WhileUploadingNoModeChangesAnythingNotEvenTheError) {
  allow_recording();
  hair(HairStep::kUploading);
  edit([](AppState& s) { s.hair.error = "kept"; });
  const std::string before = shown();
  for (const char* mode : {"now", "guided", "later"}) {
    EXPECT_TRUE(run("hair_record", Json{{"mode", mode}}).ok) << mode;
    EXPECT_EQ(shown(), before) << mode;
  }
}

TEST_F(HairCommands, GuidedRecordsWhatALookJobIsShortOfOrStartsAFullHairRun) {
  allow_recording();
  edit([](AppState& s) { s.onboard.bins = {"hands"}; });
  ShapeJob short_job = record("r", JobStep::kRecording, "L");
  add(short_job);
  hair(HairStep::kFailed, hair_job("h1", "failed"));
  ASSERT_TRUE(run("hair_record", Json{{"mode", "guided"}}).ok);
  AppState s = state();
  EXPECT_EQ(s.hair.step, HairStep::kFailed) << "the hair step stays";
  EXPECT_TRUE(s.hair.job);
  EXPECT_EQ(s.onboard.pane, OnboardPane::kCapture);
  EXPECT_EQ(s.onboard.shots, shots_for_run(s, {"hands"}));

  // A second one finds the run on screen: its refusal is the answer, the error stays cleared.
  edit([](AppState& s) { s.hair.error = "earlier"; });
  EXPECT_EQ(run("hair_record", Json{{"mode", "guided"}}), (Answer{false, "A recording is already running."}));
  EXPECT_FALSE(state().hair.error);

  // Nothing wanted: the hair job goes and a full run of every ordinary shot opens.
  edit([](AppState& s) {
    s.shape.jobs.clear();
    s.onboard.pane = OnboardPane::kDone;
  });
  ASSERT_TRUE(run("hair_record", Json{{"mode", "guided"}}).ok);
  s = state();
  EXPECT_EQ(s.hair.step, HairStep::kIdle);
  EXPECT_FALSE(s.hair.job);
  EXPECT_EQ(s.onboard.pane, OnboardPane::kCapture);
  EXPECT_EQ(s.onboard.routine, OnboardRoutine::kOnboard);
  EXPECT_EQ(s.onboard.shots, all_shot_names());
}

TEST_F(HairCommands, ARecordingModeMustBeText) {
  EXPECT_FALSE(run("hair_record").ok);
  EXPECT_FALSE(run("hair_record", Json{{"mode", 1}}).ok);
  EXPECT_EQ(state().hair.step, HairStep::kIdle);
}

// ---- hair_cancel -----------------------------------------------------------------------------

TEST_F(HairCommands, CancelDiscardsTheRecordingsBeforeLockingAndKeepsTheJob) {
  std::optional<bool> unlocked;
  {
    std::lock_guard lock(backend->mutex);
    backend->hair_scripts.remove_onboard_recordings = [this, &unlocked] {
      auto taken = std::async(std::launch::async, [this] { return handle->app->state.lock().has_value(); });
      unlocked = taken.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    };
  }
  hair(HairStep::kJob, hair_job("h1", "training"), 240);
  edit([](AppState& s) {
    s.hair.now = true;
    s.hair.error = "kept";
  });
  ASSERT_TRUE(run("hair_cancel").ok);
  EXPECT_EQ(unlocked, true) << "the App was not locked while the recordings went";
  const AppState once = state();
  EXPECT_EQ(once.hair.step, HairStep::kIdle);
  EXPECT_EQ(once.hair.recorded_s, 0);
  EXPECT_FALSE(once.hair.now);
  EXPECT_EQ(once.hair.job, hair_job("h1", "training"));
  EXPECT_EQ(once.hair.error, "kept");
  const std::string shown_once = shown();
  ASSERT_TRUE(run("hair_cancel").ok);
  EXPECT_EQ(shown(), shown_once);
  EXPECT_EQ(calls_of("remove_onboard_recordings"), 2u);
}

// ---- hair_retry ------------------------------------------------------------------------------

TEST_F(HairCommands, RetryFollowsTheLastJobState) {
  allow_recording();
  struct Case {
    const char* name;
    std::optional<Job> job;
    double recorded;
    bool on_disk;
    HairStep step;  // afterwards (uploading: handed to the send)
    bool job_kept;
    std::size_t redo;  // redo_hair requests
  };
  const std::vector<Case> cases = {
      {"nothing to send", std::nullopt, 100, false, HairStep::kIdle, false, 0},
      {"enough recorded", std::nullopt, 200, false, HairStep::kUploading, false, 0},
      {"recordings on disk", std::nullopt, 10, true, HairStep::kUploading, false, 0},
      {"try again", hair_job("h1", "failed", "Please TRY AGAIN later"), 50, false, HairStep::kJob, false, 1},
      {"record again", hair_job("h1", "failed", "Try again after you record a bit more"), 50, false, HairStep::kIdle,
       false, 0},
      {"inside a word", hair_job("h1", "failed", "try again; nothing prerecorded"), 50, false, HairStep::kIdle, false,
       0},
      {"no message", hair_job("h1", "failed"), 50, false, HairStep::kIdle, false, 0},
      {"queued", hair_job("h1", "queued"), 50, false, HairStep::kIdle, false, 0},
      {"ready", hair_job("h1", "ready"), 50, false, HairStep::kJob, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(backend->mutex);
      backend->log.clear();
      backend->hair_scripts.redo_hair = [] { return RedoAnswer(vz::collect::Made{"h2"}); };
      // The send waits here until the test has looked at the state.
      backend->held = {"hair_current"};
    }
    backend->onboard_recordings = c.on_disk;
    hair(HairStep::kFailed, c.job, c.recorded);
    edit([](AppState& s) { s.hair.error = "earlier"; });
    const Answer answer = run("hair_retry");
    ASSERT_TRUE(answer.ok) << answer.body;
    const AppState s = state();
    EXPECT_EQ(s.hair.step, c.step);
    EXPECT_FALSE(s.hair.error);
    EXPECT_EQ(calls_of("redo_hair"), c.redo);
    if (c.step == HairStep::kIdle) {
      EXPECT_FALSE(s.hair.job);
      EXPECT_EQ(s.hair.recorded_s, 0);
    }
    if (c.job_kept) EXPECT_EQ(s.hair.job, c.job);
    if (c.redo) EXPECT_EQ(s.hair.job, queued_hair_job("h2"));
    if (c.step == HairStep::kUploading) {
      EXPECT_EQ(s.hair.recorded_s, c.recorded);
      backend->await_waiting("hair_current");
    }
    {
      std::lock_guard lock(backend->mutex);
      backend->held.clear();
    }
    backend->changed.notify_all();
    EXPECT_TRUE(hair_send_ended());
  }
}

TEST_F(HairCommands, ARefusedOrShortRedoShowsWhyInTheRecord) {
  allow_recording();
  const Job failed = hair_job("h1", "failed", "Try again");
  hair(HairStep::kFailed, failed);
  redo_answers(std::unexpected(std::string("server said 500: busy")));
  Answer answer = run("hair_retry");
  ASSERT_TRUE(answer.ok) << "a refusal is no command failure";
  EXPECT_EQ(state().hair.error, "Trying again didn't go through. server said 500: busy");
  EXPECT_EQ(state().hair.step, HairStep::kFailed);
  EXPECT_EQ(state().hair.job, failed);

  // The service wants more footage but recording is blocked: the reason shows, step and job stay.
  redo_answers(JobAnswer(vz::collect::MoreRecording{{"hands"}, std::nullopt}));
  allow_recording(false);
  ASSERT_TRUE(run("hair_retry").ok);
  EXPECT_EQ(state().hair.error, "Saving clips is off. Turn it on in Settings to record.");
  EXPECT_EQ(state().hair.step, HairStep::kFailed);
  EXPECT_EQ(state().hair.job, failed);

  // Allowed: a full hair run opens in place of the job.
  allow_recording();
  ASSERT_TRUE(run("hair_retry").ok);
  const AppState s = state();
  EXPECT_EQ(s.hair.step, HairStep::kIdle);
  EXPECT_FALSE(s.hair.job);
  EXPECT_FALSE(s.hair.error);
  EXPECT_EQ(s.onboard.pane, OnboardPane::kCapture);
  EXPECT_EQ(s.onboard.shots, all_shot_names());
}

// ---- hair_pick / hair_more on FakeBackend ----------------------------------------------------

TEST_F(HairCommands, ReferenceCommandsNeedAJobAndAFailureChangesNothing) {
  for (const char* name : {"hair_pick", "hair_more"}) {
    const Json args = name == std::string("hair_more") ? Json{{"i", 1}} : Json::object();
    EXPECT_EQ(run(name, args), (Answer{false, "no hair job"})) << name;
  }
  EXPECT_EQ(calls_of("pick_reference") + calls_of("more_like"), 0u);

  hair(HairStep::kJob, hair_job("h1", "reference"));
  edit([](AppState& s) { s.hair.tiles = {std::string("t1"), std::nullopt}; });
  {
    std::lock_guard lock(backend->mutex);
    backend->hair_scripts.more_like = [](const std::string&, uint64_t, const std::optional<std::string>&) {
      return vz::backend::TextResult(std::unexpected(std::string("not signed in")));
    };
  }
  const std::string before = shown();
  const std::size_t pushed = events();
  EXPECT_EQ(run("hair_more", Json{{"i", 1}}), (Answer{false, "not signed in"}));
  EXPECT_EQ(shown(), before);
  EXPECT_EQ(events(), pushed);
  EXPECT_FALSE(run("hair_more", Json{{"i", -1}}).ok);
  EXPECT_FALSE(run("hair_pick", Json{{"choice", 1.5}}).ok);
}

TEST_F(HairCommands, AnAnswerChangesWhateverJobIsThereByThen) {
  Job last = hair_job("h1", "reference");
  last.round = 4294967295u;
  hair(HairStep::kJob, last);
  edit([](AppState& s) { s.hair.tiles = {std::string("t1")}; });
  ASSERT_TRUE(run("hair_more", Json{{"i", 0}}).ok);
  Job after = state().hair.job.value();
  EXPECT_EQ(after.round, 0u) << "the round wraps";
  EXPECT_EQ(after.state, "reference");
  EXPECT_TRUE(after.references.empty());
  EXPECT_TRUE(state().hair.tiles.empty());

  hair(HairStep::kJob, hair_job("h1", "reference"));
  // The pick runs under the capture lock: another thread can't take it meanwhile.
  bool capture_free = true;
  {
    std::lock_guard lock(backend->mutex);
    backend->hair_scripts.pick_reference = [&](const std::string&, std::optional<uint64_t>, const Sliders&) {
      std::thread([&] {
        capture_free = capture_lock().try_lock();
        if (capture_free) capture_lock().unlock();
      }).join();
      return vz::backend::TextResult{};
    };
  }
  ASSERT_TRUE(run("hair_pick", Json{{"choice", 1}}).ok);
  EXPECT_FALSE(capture_free);
  after = state().hair.job.value();
  EXPECT_EQ(after.state, "teacher");
  EXPECT_EQ(after.round, 3u);

  // The job goes while the request runs: the tiles are emptied and no job appears.
  {
    std::lock_guard lock(backend->mutex);
    backend->hair_scripts.pick_reference = [this](const std::string&, std::optional<uint64_t>, const Sliders&) {
      edit([](AppState& s) {
        s.hair.job.reset();
        s.hair.tiles = {std::string("t2")};
      });
      return vz::backend::TextResult{};
    };
  }
  ASSERT_TRUE(run("hair_pick").ok);
  EXPECT_FALSE(state().hair.job);
  EXPECT_TRUE(state().hair.tiles.empty());
}

// ---- the reference requests at the service ---------------------------------------------------

struct HairAtTheService : OnStubService<LookJobsFixture> {
  // Waits up to 10 s for the send thread to end.
  void send_ends() { ASSERT_TRUE(hair_send_ended()); }
};

TEST_F(HairAtTheService, TheRequestBodiesAreTheOnesTheServiceExpects) {
  edit([](AppState& s) { s.hair.job = hair_job("hair-job-5", "reference"); });
  struct Case {
    const char* name;
    Json args;
    const char* body;
    const char* state;
    std::uint32_t round;
  };
  const std::vector<Case> cases = {
      {"hair_more", Json{{"i", 0}, {"direction", "fuller"}}, R"({"more_like":0,"direction":"fuller"})", "reference", 4},
      {"hair_more", Json{{"i", 2}, {"direction", "Fuller"}}, R"({"more_like":2})", "reference", 5},
      {"hair_pick", Json{{"choice", nullptr}}, R"({"choice":"retry"})", "reference", 6},
      {"hair_pick", Json{{"choice", 1}}, R"({"choice":1,"look":{}})", "teacher", 6},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.body);
    const Answer answer = run(c.name, c.args);
    ASSERT_TRUE(answer.ok) << answer.body;
    const auto posted = stub.api_requests("POST", "/v1/jobs/hair-job-5/reference");
    ASSERT_EQ(posted.size(), i + 1);
    EXPECT_EQ(Json::parse(posted[i].body), Json::parse(c.body)) << posted[i].body;
    const Job job = state().hair.job.value();
    EXPECT_EQ(job.state, c.state);
    EXPECT_EQ(job.round, c.round);
  }
}

TEST_F(HairAtTheService, TryingAgainAsksTheServiceForANewHairJob) {
  edit([](AppState& s) {
    s.hair.step = HairStep::kFailed;
    s.hair.job = hair_job("hair-job-0", "failed", "Something broke. Try again.");
  });
  const Answer answer = run("hair_retry");
  ASSERT_TRUE(answer.ok) << answer.body;
  const auto posted = stub.api_requests("POST", "/v1/onboard");
  ASSERT_EQ(posted.size(), 1u);
  const AppState s = state();
  EXPECT_EQ(s.hair.step, HairStep::kJob);
  ASSERT_TRUE(s.hair.job);
  EXPECT_EQ(s.hair.job->job_id, "hair-job-1");
  EXPECT_EQ(s.hair.job->state, "queued");
}

// hair_done hands the recording over; the send thread waits through the product backend until
// the service names its current hair job.
TEST_F(HairAtTheService, AFinishedRecordingEndsInTheServicesCurrentHairJob) {
  {
    std::lock_guard lock(stub.mutex);
    stub.jobs["hair-job-3"] = {{"job_id", "hair-job-3"}, {"state", "queued"}, {"progress", 0}};
    stub.current_job = "hair-job-3";
  }
  edit([](AppState& s) {
    s.hair.step = HairStep::kRecording;
    s.hair.recorded_s = 181;
  });
  ASSERT_EQ(run("hair_done"), (Answer{true, "null"}));
  send_ends();
  const AppState s = state();
  EXPECT_EQ(s.hair.step, HairStep::kJob);
  EXPECT_EQ(s.hair.job, queued_hair_job("hair-job-3"));
  EXPECT_FALSE(s.hair.upload);
  EXPECT_FALSE(stub.api_requests("GET", "/v1/jobs/current").empty());

  // With the cloud off the send fails at once and says why.
  use_product(false);
  edit([](AppState& s) {
    s.hair.step = HairStep::kRecording;
    s.hair.job.reset();
  });
  ASSERT_TRUE(run("hair_done").ok);
  send_ends();
  EXPECT_EQ(state().hair.step, HairStep::kFailed);
  EXPECT_TRUE(state().hair.error.value_or("").starts_with("Your recording didn't send. ")) << *state().hair.error;
}

}  // namespace
}  // namespace vz::app::test
