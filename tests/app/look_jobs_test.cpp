// The face-model job workers on FakeBackend: the job pass, the model switch, the retry and the
// desktop notification.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <string>
#include <vector>

#include "look_jobs_fixture.h"
#include "fakes/call_rig.h"
#include "vz/app/state/call_services.h"
#include "vz/app/calls/call_watcher.h"
#include "vz/app/state/push.h"
#include "vz/app/state/shape_loader.h"
#include "vz/app/state/chat_store.h"
#include "vz/app/state/notify.h"

namespace vz::app::test {
namespace {

using vz::collect::JobLookup;
using vz::collect::JobStatus;
using ModelAnswer = FakeBackend::ModelAnswer;
using ms = std::chrono::milliseconds;

using LookJobThread = LookJobsFixture;

// Processes whose parent is this one.
int children() {
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) ++found;
  }
  return found;
}

TEST_F(LookJobThread, ARecordWithoutIdsAsksForTheLookJobAndAServiceErrorChangesNothing) {
  add(record("r", JobStep::kJob));
  backend->look_scripts.look_job = [] { return JobLookup(std::unexpected(std::string("offline"))); };
  const AppState before = state();
  const std::size_t events_before = events();
  ::testing::internal::CaptureStderr();
  look_job_thread(app(), "r");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(backend->look_calls_now(), (std::vector<std::string>{"look_job"}));
  EXPECT_EQ(log, "Vesmor: couldn't check the face model job: offline\n");
  EXPECT_EQ(state().shape, before.shape);
  EXPECT_EQ(events(), events_before);
}

TEST_F(LookJobThread, AFailedJobShowsTheServiceSentenceTranslatedOrTheGeneralText) {
  struct Case {
    std::optional<std::string> message;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"We didn't receive your recording. Please record again.",
       "We didn't receive your recording. Please record again."},
      {"Something odd happened.", "Something odd happened."},
      {std::nullopt, "Making your look didn't work."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    edit([](AppState& s) { s.shape.jobs.clear(); });
    add(record("r", JobStep::kJob, std::nullopt, "j1"));
    backend->look_scripts.job = [&](const std::string& id) { return JobLookup(status(id, "failed", c.message)); };
    look_job_thread(app(), "r");
    const AppState s = state();
    ASSERT_NE(find(s, "r"), nullptr);
    EXPECT_EQ(find(s, "r")->step, JobStep::kFailed);
    EXPECT_EQ(find(s, "r")->error, c.error);
  }
  EXPECT_EQ(backend->look_calls_now().front(), "job j1");
}

TEST_F(LookJobThread, AFailedJobLeavesARecordSetBackMeanwhile) {
  add(record("r", JobStep::kJob, std::nullopt, "j1"));
  backend->look_scripts.job = [](const std::string& id) { return JobLookup(status(id, "failed")); };
  backend->hold("job");
  std::thread pass([&] { look_job_thread(app(), "r"); });
  backend->await_waiting("job");
  edit([](AppState& s) { s.shape.jobs[0].step = JobStep::kSending; });
  backend->release("job");
  pass.join();
  EXPECT_EQ(state().shape.jobs[0].step, JobStep::kSending);
  EXPECT_FALSE(state().shape.jobs[0].error);
}

TEST_F(LookJobThread, AnyOtherStateRefreshesTheJob) {
  add(record("r", JobStep::kJob, std::nullopt, "j1"));
  JobStatus training = status("j1", "training");
  training.progress = 0.5f;
  backend->look_scripts.job = [&](const std::string&) { return JobLookup(training); };
  look_job_thread(app(), "r");
  ASSERT_TRUE(state().shape.jobs[0].job);
  EXPECT_EQ(state().shape.jobs[0].job->state, "training");
  EXPECT_EQ(state().shape.jobs[0].job->progress, 0.5f);
  EXPECT_EQ(state().shape.jobs[0].step, JobStep::kJob);
}

TEST_F(LookJobThread, AnAnswerCountsForTheRecordsOwnJobOnly) {
  const fs::path model = dir.path() / "look_models" / "m-own" / "student.onnx";
  struct Case {
    std::string name;
    std::string answered_id;  // the job id the service's answer names
    std::string state;
    std::vector<std::string> calls;
    bool switched;           // the model arrived and the record is gone
    std::string kept_state;  // otherwise: the record's job state after the pass
  };
  const std::vector<Case> cases = {
      {"no id, ready", "", "ready", {"job j1", "look_model j1"}, true, ""},
      {"no id, training", "", "training", {"job j1"}, false, "training"},
      {"another job, ready", "j2", "ready", {"job j1"}, false, "queued"},
      {"another job, failed", "j2", "failed", {"job j1"}, false, "queued"},
      {"another job, training", "j2", "training", {"job j1"}, false, "queued"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string look = "B" + std::to_string(&c - cases.data());
    const std::string id = "r" + std::to_string(&c - cases.data());  // each record its own, as in the product
    add_look(look);
    edit([](AppState& s) { s.shape.jobs.clear(); });
    add(record(id, JobStep::kJob, look, "j1"));
    {
      std::lock_guard lock(backend->mutex);
      backend->look_calls.clear();
    }
    backend->look_scripts.job = [&](const std::string&) { return JobLookup(status(c.answered_id, c.state)); };
    backend->look_scripts.look_model = [&](const std::string&) { return ModelAnswer(model); };
    backend->look_scripts.refresh_look_model = [&] { return ModelAnswer(model); };
    ::testing::internal::CaptureStderr();
    look_job_thread(app(), id);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(backend->look_calls_now(), c.calls);
    const AppState s = state();
    if (c.switched) {
      EXPECT_EQ(find(s, id), nullptr);
      continue;
    }
    ASSERT_NE(find(s, id), nullptr);
    EXPECT_EQ(find(s, id)->step, JobStep::kJob);
    ASSERT_TRUE(find(s, id)->job);
    EXPECT_EQ(find(s, id)->job->job_id, "j1") << "the next pass asks about the same job";
    EXPECT_EQ(find(s, id)->job->state, c.kept_state);
    if (!c.answered_id.empty()) {
      EXPECT_EQ(log, "Vesmor: the service answered about job j2 when asked about job j1\n");
    }
  }
}

TEST_F(LookJobThread, AReadyJobIsFetchedUpToElevenTimesThreeSecondsApart) {
  const fs::path model = dir.path() / "look_models" / "m1" / "student.onnx";
  const fs::path other = dir.path() / "look_models" / "m0" / "student.onnx";  // another look's model
  const std::string not_there = "Your look is ready, but it didn't download. Try again in a minute.";
  struct Case {
    std::string job_id;  // empty: the service named no job
    int empty_answers;
    std::optional<fs::path> installed;
    std::optional<std::string> error;  // none: switched to `switched_to`
    fs::path switched_to;
  };
  const std::vector<Case> cases = {
      {"j1", 10, std::nullopt, std::nullopt, model},
      {"j1", 11, std::nullopt, not_there, {}},
      {"j1", 11, other, not_there, {}},  // the installed model isn't this job's
      {"", 11, std::nullopt, not_there, {}},
      {"", 11, other, std::nullopt, other},
  };
  const Sliders sliders{{"face.jaw.width", -30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job_id + " " + std::to_string(c.empty_answers) + " " + (c.installed ? "installed" : "none"));
    // A look of its own per case: the first one's model makes it the current look.
    const std::string id = "A" + std::to_string(&c - cases.data());
    edit([](AppState& s) { s.shape.jobs.clear(); });
    add_look(id, sliders);
    waits.clear();
    add(record("r", JobStep::kJob, id, c.job_id.empty() ? std::nullopt : std::optional(c.job_id)));
    backend->look_scripts.job = [](const std::string& id) { return JobLookup(status(id, "ready")); };
    backend->look_scripts.look_job = [] { return JobLookup(status("", "ready")); };
    int asked = 0;
    auto answer = [&]() -> ModelAnswer {
      return ++asked > c.empty_answers ? ModelAnswer(model) : ModelAnswer(std::nullopt);
    };
    backend->look_scripts.look_model = [&](const std::string&) { return answer(); };
    backend->look_scripts.refresh_look_model = answer;
    backend->look_scripts.installed = c.installed;
    look_job_thread(app(), "r");
    const AppState s = state();
    const auto look = std::ranges::find_if(s.looks, [&](const Look& l) { return l.id == id; });
    ASSERT_NE(look, s.looks.end());
    const auto* shape_model = look->values.find("face.shape.model");
    if (c.error) {
      ASSERT_NE(find(s, "r"), nullptr);
      EXPECT_EQ(find(s, "r")->step, JobStep::kFailed);
      EXPECT_EQ(find(s, "r")->error, c.error);
      EXPECT_EQ(shape_model, nullptr) << "the look keeps its sliders";
      EXPECT_EQ(look->values.find("face.shape.amount"), nullptr);
      ASSERT_NE(look->values.find("face.jaw.width"), nullptr);
      EXPECT_EQ(*look->values.find("face.jaw.width"), -30);
    } else {
      EXPECT_EQ(find(s, "r"), nullptr) << "switched and removed";
      EXPECT_TRUE(s.shape.model);
      ASSERT_NE(shape_model, nullptr);
      EXPECT_EQ(*shape_model, c.switched_to.string());
    }
    EXPECT_EQ(asked, 11);
    EXPECT_EQ(waits, std::vector<ms>(10, ms(3000)));
  }
}

TEST_F(LookJobThread, ADownloadErrorFailsAndAPoisonedLockIsLoggedAndSkipped) {
  add(record("r", JobStep::kJob, std::nullopt, "j1"));
  backend->look_scripts.job = [](const std::string& id) { return JobLookup(status(id, "ready")); };
  backend->look_scripts.look_model = [](const std::string&) {
    return ModelAnswer(std::unexpected(std::string("gone")));
  };
  look_job_thread(app(), "r");
  EXPECT_EQ(state().shape.jobs[0].step, JobStep::kFailed);
  EXPECT_EQ(state().shape.jobs[0].error, "Your look didn't download. gone");

  poison(handle->app->state);
  ::testing::internal::CaptureStderr();
  look_job_thread(app(), "r");
  fail_shape_job(app(), "r", "x");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Vesmor: poisoned lock: another task failed inside\nVesmor: poisoned lock: another task failed inside\n");
}

TEST_F(LookJobThread, TheCallWatchersProductBodyIsThisPass) {
  add(record("r", JobStep::kJob, std::nullopt, "j1"));
  backend->look_scripts.job = [](const std::string& id) { return JobLookup(status(id, "failed")); };
  CallServices product = product_call_services();
  product.look_job_thread(app(), "r");
  EXPECT_EQ(state().shape.jobs[0].step, JobStep::kFailed);
  edit([](AppState& s) { s.shape.jobs[0].step = JobStep::kSending; });
  backend->look_scripts.ask_look = [](const vz::collect::LookRequest&, const std::optional<std::string>&) {
    return std::expected<vz::collect::LookAsked, std::string>(std::unexpected(std::string("no")));
  };
  edit([](AppState& s) { s.shape.jobs[0].target = Target{}; });
  product.look_job_retry(app(), "r", false);
  EXPECT_EQ(state().shape.jobs[0].error, "Sending your picture didn't go through. no");
}

TEST(LookJobWatcher, TheCallWatcherRunsTheProductPassOnARecordInJob) {
  CallRig rig;
  rig.services.look_job_thread = product_call_services().look_job_thread;
  rig.backend->look_scripts.job = [](const std::string& id) {
    return JobLookup(LookJobsFixture::status(id, "training"));
  };
  rig.change([](AppState& s) { s.shape.jobs = {LookJobsFixture::record("r", JobStep::kJob, std::nullopt, "j1")}; });
  WatcherState watcher;
  watcher_start(rig.app, watcher, rig.services);
  watcher_tick(rig.app, watcher, rig.services);
  auto state = rig.app->state.lock();
  ASSERT_TRUE((*state)->shape.jobs.at(0).job);
  EXPECT_EQ((*state)->shape.jobs.at(0).job->state, "training");
  EXPECT_EQ(rig.backend->look_calls_now().front(), "job j1");
}

// ---- the switch ----------------------------------------------------------------------------

struct LookSwitch : LookJobsFixture {
  // A unique model file per test: the last loaded path is remembered for the whole process.
  fs::path model = dir.path() / "look_models" / "m" / "student.onnx";
  std::string text = model.string();

  void SetUp() override {
    LookJobsFixture::SetUp();
    add_look("A");
    add_look("L");
  }
  std::size_t loads() { return std::ranges::count(backend->call_names(), "set_face_model"); }
  Chat chat(const std::string& look) { return handle->app->chats->copy_chat(look); }
  static const Look* look_of(const AppState& s, const std::string& id) {
    for (const Look& l : s.looks) {
      if (l.id == id) return &l;
    }
    return nullptr;
  }
};

TEST_F(LookSwitch, AModelForALookNotOnScreenGoesToItsSlidersAndChatWithoutLoading) {
  show_look("A");
  ShapeJob job = record("r", JobStep::kDownloading, "L");
  job.making_for = MakingFor{2, 1};
  add(job);
  handle->app->chats->edit_chat("L", [](Chat& c) {
    c.making = true;
    c.making_for = RoundIndex{2, 1};
    c.filters = {Filter{2, 1, "old"}, Filter{1, 0, "other"}};
  });
  switch_look_model(app(), "r", model);
  EXPECT_EQ(loads(), 0u);
  const AppState s = state();
  EXPECT_TRUE(s.shape.jobs.empty());
  EXPECT_EQ(s.look_id, "A");
  EXPECT_EQ(*look_of(s, "L")->values.find("face.shape.model"), Json(text));
  EXPECT_EQ(*look_of(s, "L")->values.find("face.shape.amount"), Json(100));
  EXPECT_EQ(s.values.find("face.shape.model"), nullptr);
  EXPECT_TRUE(s.history.undo_stack.empty());
  EXPECT_TRUE(s.shape.model && s.shape.fresh);
  const Chat c = chat("L");
  EXPECT_FALSE(c.making);
  EXPECT_FALSE(c.making_for);
  EXPECT_EQ(c.filters, (std::vector<Filter>{Filter{1, 0, "other"}, Filter{2, 1, text}}));
  EXPECT_EQ(c.live, (RoundIndex{2, 1}));
  EXPECT_EQ(notified(1),
            (std::vector<std::string>{
                "[--][Your new look is live][Vesmor is using it now, on your calls and in the preview.]"}));
}

TEST_F(LookSwitch, FromTheDefaultLookAModelForLSwitchesToLWithOneUndoStep) {
  add(record("r", JobStep::kDownloading, "L"));
  switch_look_model(app(), "r", model);
  const AppState s = state();
  EXPECT_EQ(s.look_id, "L");
  EXPECT_EQ(*s.values.find("face.shape.model"), Json(text));
  EXPECT_EQ(s.history.undo_stack.size(), 1u);
  EXPECT_EQ(loads(), 1u);
}

TEST_F(LookSwitch, NoLookOrDefaultWhileOnDefaultLoadsButChangesNoSliders) {
  for (std::optional<std::string> look : {std::optional<std::string>(), std::optional<std::string>("default")}) {
    SCOPED_TRACE(look.value_or("none"));
    const fs::path m = dir.path() / "look_models" / look.value_or("none") / "student.onnx";
    add(record("r", JobStep::kDownloading, look));
    const Sliders before = state().values;
    switch_look_model(app(), "r", m);
    const AppState s = state();
    EXPECT_EQ(s.look_id, "default");
    EXPECT_EQ(s.values, before);
    EXPECT_TRUE(s.history.undo_stack.empty());
    EXPECT_TRUE(s.shape.jobs.empty());
    EXPECT_EQ(backend->face_models.back(), m);
  }
}

TEST_F(LookSwitch, TheSameModelTwiceLoadsOnceAndAddsNoSecondUndoStep) {
  show_look("L");
  for (int i = 0; i < 2; ++i) {
    ShapeJob job = record("r" + std::to_string(i), JobStep::kDownloading, "L");
    job.making_for = MakingFor{1, 0};
    add(job);
    switch_look_model(app(), job.id, model);
  }
  EXPECT_EQ(loads(), 1u);
  EXPECT_EQ(state().history.undo_stack.size(), 1u);
  EXPECT_EQ(chat("L").filters, (std::vector<Filter>{Filter{1, 0, text}}));
}

// The switch loads the model and the push step then sees the same path among the look's
// sliders: one load between them, and the loader knows it as the model loaded.
TEST_F(LookSwitch, TheSwitchAndThePushStepLoadTheModelOnce) {
  vz::test::write_text(model, "onnx");
  set_shape_model_roots({dir.path() / "look_models"});
  add(record("r", JobStep::kDownloading, "L"));
  switch_look_model(app(), "r", model);
  shape_model_loader().wait_idle();
  set_shape_model_roots({});
  EXPECT_EQ(state().look_id, "L");
  EXPECT_EQ(loads(), 1u);
  EXPECT_EQ(shape_model_loader().loaded(), model);
}

TEST_F(LookSwitch, AnEngineErrorFailsTheRecordAndChangesNothingElse) {
  show_look("L");
  add(record("r", JobStep::kDownloading, "L"));
  handle->app->chats->edit_chat("L", [](Chat& c) { c.making_for = RoundIndex{1, 0}; });
  backend->face_model_answer = [](const fs::path&) {
    return std::expected<void, std::string>(std::unexpected(std::string("bad file")));
  };
  const Sliders before = state().values;
  switch_look_model(app(), "r", model);
  const AppState s = state();
  ASSERT_EQ(s.shape.jobs.size(), 1u);
  EXPECT_EQ(s.shape.jobs[0].step, JobStep::kFailed);
  EXPECT_EQ(s.shape.jobs[0].error, "Your look downloaded but didn't load. Try making it again.")
      << "the detail is the log's";
  EXPECT_EQ(s.values, before);
  EXPECT_EQ(chat("L").making_for, (RoundIndex{1, 0}));
  EXPECT_TRUE(chat("L").filters.empty());
  std::this_thread::sleep_for(ms(100));
  EXPECT_FALSE(fs::exists(dir.path() / "notify.log"));
}

TEST_F(LookSwitch, TheTargetPictureGoesOnlyWhenItLiesInTheDataFolder) {
  vz::test::TempDir elsewhere;
  const fs::path inside = dir.path() / "targets" / "t.png";
  const fs::path outside = elsewhere.path() / "t.png";
  vz::test::write_text(inside, "png");
  vz::test::write_text(outside, "png");
  for (const fs::path& picture : {inside, outside}) {
    ShapeJob job = record("r", JobStep::kDownloading, "L");
    job.target = Target{};
    job.target->png_path = picture.string();
    add(job);
    switch_look_model(app(), "r", model);
  }
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_TRUE(fs::exists(outside));
}

// ---- notifications ---------------------------------------------------------------------------

TEST_F(LookSwitch, TheNotifierGetsTitleAndBodyVerbatim) {
  notify_desktop("a \"quoted\" -title", "C:\\dir ends in \\");
  EXPECT_EQ(notified(1), (std::vector<std::string>{"[--][a \"quoted\" -title][C:\\dir ends in \\]"}));
  // The notifier was reaped: no child of ours is left, zombie or not.
  for (int i = 0; i < 200 && children() > 0; ++i) std::this_thread::sleep_for(ms(10));
  EXPECT_EQ(children(), 0);
}

TEST_F(LookSwitch, WithoutANotifierOrADaemonTheSwitchCompletesSilently) {
  for (bool real : {false, true}) {
    SCOPED_TRACE(real ? "notify-send without a daemon" : "no notify-send");
    if (real) {
      setenv("PATH", old_path.c_str(), 1);
      setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    } else {
      install_notifier(false);
    }
    const fs::path m = dir.path() / "look_models" / (real ? "real" : "none") / "student.onnx";
    add(record("r", JobStep::kDownloading, "L"));
    ::testing::internal::CaptureStderr();
    switch_look_model(app(), "r", m);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(state().shape.jobs.empty());
  }
}

// ---- the retry -------------------------------------------------------------------------------

TEST(LookTarget, TheUnchangedTestComparesPathsAsPathsAndListsInOrder) {
  Target base;
  base.png_path = "a/b.png";
  base.words = "w";
  base.transforms = {{"x", 1}, {"y", 2}};
  base.approved = {Approved{"p/q.png", std::nullopt, {"c"}, std::nullopt}};
  struct Case {
    const char* what;
    std::function<void(Target&)> change;
    bool same;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Target&) {}, true},
      {"a dot folder in the picture path", [](Target& t) { t.png_path = "a/./b.png"; }, true},
      {"a dot folder in an approved picture", [](Target& t) { t.approved[0].png_path = "p/./q.png"; }, true},
      {"another picture", [](Target& t) { t.png_path = "a/c.png"; }, false},
      {"no picture", [](Target& t) { t.png_path.reset(); }, false},
      {"transforms in another order", [](Target& t) { std::swap(t.transforms[0], t.transforms[1]); }, false},
      {"another amount", [](Target& t) { t.transforms[0].amount = 3; }, false},
      {"other words", [](Target& t) { t.words = "v"; }, false},
      {"another approved cell", [](Target& t) { t.approved[0].cells = {"d"}; }, false},
      {"a crop", [](Target& t) { t.crop = Json::object(); }, false},
  };
  for (const Case& c : cases) {
    Target changed = base;
    c.change(changed);
    EXPECT_EQ(same_target(base, changed), c.same) << c.what;
  }
}

TEST(LookNote, MinutesAreRoundedHalfAwayFromZeroWithTheShotsSetUpTime) {
  vz::core::set_catalog(build_catalog("en"));
  auto shot = [](std::string name, double seconds) {
    Shot s;
    s.name = std::move(name);
    s.seconds = seconds;
    return s;
  };
  const std::vector<Shot> table = {shot("front", 30), shot("turn", 45), shot("light_backlit", 60),
                                   shot("fill_room", 600)};
  struct Case {
    std::vector<std::string> names;
    bool few_clips;
    std::string note;
  };
  const std::vector<Case> cases = {
      // 135 + 3.2 + 3.2 + 7.0 = 148.4 s
      {{"front", "turn", "light_backlit"},
       false,
       "That wasn't enough of you on camera yet. About 2 more minutes will do it."},
      {{"front", "turn"},
       true,
       "That recording didn't have enough clear moments of you to make this look yet. About a minute more will do it."},
      {{}, false, "That wasn't enough of you on camera yet. About a minute more will do it."},
      {{"fill_room"}, false, "That wasn't enough of you on camera yet. About 10 more minutes will do it."},
  };
  for (const Case& c : cases) EXPECT_EQ(more_minutes_note(table, c.names, c.few_clips), c.note);
  vz::core::set_catalog(nullptr);
}

using LookRetry = LookJobsFixture;

TEST_F(LookRetry, ARecordDeletedWhileTheRequestIsOutHasItsNewJobCancelled) {
  ShapeJob job = record("r", JobStep::kSending);
  job.target = Target{};
  add(job);
  backend->look_scripts.ask_look = [this](const vz::collect::LookRequest&, const std::optional<std::string>&) {
    edit([](AppState& s) { s.shape.jobs.clear(); });
    return std::expected<vz::collect::LookAsked, std::string>(
        vz::collect::LookAsked{"up-1", vz::collect::Made{"new-job"}});
  };
  backend->look_scripts.cancel_job = [](const std::string&) {
    return vz::backend::TextResult(std::unexpected(std::string("offline")));
  };
  ::testing::internal::CaptureStderr();
  look_job_retry(app(), "r", false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vesmor: stopping a face model job she cancelled: offline\n");
  EXPECT_TRUE(state().shape.jobs.empty());
  EXPECT_EQ(backend->look_calls_now(), (std::vector<std::string>{"ask_look", "cancel_job new-job"}));
}

TEST_F(LookRetry, AStartedJobMovesTheRecordToJob) {
  ShapeJob job = record("r", JobStep::kRecording);
  job.target = Target{};
  job.note = "old note";
  add(job);
  backend->look_scripts.ask_look = [](const vz::collect::LookRequest&, const std::optional<std::string>&) {
    return std::expected<vz::collect::LookAsked, std::string>(vz::collect::LookAsked{"up-1", vz::collect::Made{"j9"}});
  };
  look_job_retry(app(), "r", false);
  const AppState now = state();
  const ShapeJob& after = now.shape.jobs.at(0);
  EXPECT_EQ(after.step, JobStep::kJob);
  EXPECT_EQ(after.upload_id, "up-1");
  ASSERT_TRUE(after.job);
  EXPECT_EQ(after.job->job_id, "j9");
  EXPECT_EQ(after.job->state, "queued");
  EXPECT_FALSE(after.note);
}

TEST_F(LookRetry, AShortAnswerMovesToRecordingAndNotesOnlyWithTheMarkAndOnlyOnce) {
  ShapeJob job = record("r", JobStep::kSending);
  job.target = Target{};
  add(job);
  backend->look_scripts.ask_look = [](const vz::collect::LookRequest&, const std::optional<std::string>&) {
    return std::expected<vz::collect::LookAsked, std::string>(
        vz::collect::LookAsked{"up-2", vz::collect::MoreRecording{{"yaw_left"}, std::nullopt}});
  };
  look_job_retry(app(), "r", false);
  AppState s = state();
  EXPECT_EQ(s.shape.jobs[0].step, JobStep::kRecording);
  EXPECT_EQ(s.shape.jobs[0].short_bins, (std::vector<std::string>{"yaw_left"}));
  EXPECT_EQ(s.shape.jobs[0].upload_id, "up-2");
  EXPECT_FALSE(s.shape.jobs[0].note) << "no mark, no note";

  look_job_retry(app(), "r", true);
  const std::optional<std::string> note = state().shape.jobs[0].note;
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->starts_with("That wasn't enough of you on camera yet. About ")) << *note;
  edit([](AppState& s) { s.shape.jobs[0].note = "kept"; });
  look_job_retry(app(), "r", true);
  EXPECT_EQ(state().shape.jobs[0].note, "kept");
}

// The note counts the minutes of the shots that record the short bins, or of every shot while
// nothing was recorded yet or the service named no bins.
TEST_F(LookRetry, TheNotesMinutesAreThoseOfTheShotsForTheShortBins) {
  const std::string few = "That recording didn't have enough clear moments of you to make this look yet. ";
  const std::string not_enough = "That wasn't enough of you on camera yet. ";
  struct Case {
    bool recorded;
    std::vector<std::string> short_bins;
    bool few_clips;
    std::string note;
  };
  const std::vector<Case> cases = {
      // Five talking shots: 149.8 s with their set-up.
      {true, {"talking"}, false, not_enough + "About 2 more minutes will do it."},
      // Two turning shots: 66.4 s.
      {true, {"turns"}, true, few + "About a minute more will do it."},
      // Every shot but the fill-ins: 344 s.
      {false, {"talking"}, false, not_enough + "About 6 more minutes will do it."},
      {true, {}, false, not_enough + "About 6 more minutes will do it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    edit([&](AppState& s) {
      s.shape.jobs.clear();
      s.onboard.recorded = c.recorded;
    });
    ShapeJob job = record("r", JobStep::kRecording);
    job.target = Target{};
    add(job);
    backend->look_scripts.ask_look = [&](const vz::collect::LookRequest&, const std::optional<std::string>&) {
      vz::collect::MoreRecording more{c.short_bins, std::nullopt};
      if (c.few_clips) more.few_clips = std::pair<std::uint32_t, std::uint32_t>{2, 6};
      return std::expected<vz::collect::LookAsked, std::string>(vz::collect::LookAsked{"up", more});
    };
    look_job_retry(app(), "r", true);
    EXPECT_EQ(state().shape.jobs.at(0).note, c.note);
  }
}

TEST_F(LookRetry, ARefusedGuidedRecordingIsOnlyLogged) {
  ShapeJob job = record("r", JobStep::kSending);
  job.target = Target{};
  add(job);
  // A guided recording already runs (or can't start here): either way the next start is refused.
  edit([](AppState& s) { (void)begin_capture(s, {}); });
  backend->look_scripts.ask_look = [](const vz::collect::LookRequest&, const std::optional<std::string>&) {
    return std::expected<vz::collect::LookAsked, std::string>(
        vz::collect::LookAsked{"up", vz::collect::MoreRecording{{"b"}, std::nullopt}});
  };
  ::testing::internal::CaptureStderr();
  look_job_retry(app(), "r", false);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("Vesmor: recording what's short: ")) << log;
  EXPECT_EQ(state().shape.jobs[0].step, JobStep::kRecording);
}

TEST_F(LookRetry, ARequestErrorFailsASendingRecordAndIsOnlyLoggedWhileRecording) {
  backend->look_scripts.ask_look = [](const vz::collect::LookRequest&, const std::optional<std::string>&) {
    return std::expected<vz::collect::LookAsked, std::string>(std::unexpected(std::string("refused")));
  };
  for (JobStep step : {JobStep::kSending, JobStep::kRecording}) {
    edit([](AppState& s) { s.shape.jobs.clear(); });
    ShapeJob job = record("r", step);
    job.target = Target{};
    add(job);
    ::testing::internal::CaptureStderr();
    look_job_retry(app(), "r", false);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const AppState now = state();
    const ShapeJob& after = now.shape.jobs.at(0);
    if (step == JobStep::kSending) {
      EXPECT_EQ(after.step, JobStep::kFailed);
      EXPECT_EQ(after.error, "Sending your picture didn't go through. refused");
      EXPECT_EQ(log, "");
    } else {
      EXPECT_EQ(after.step, JobStep::kRecording);
      EXPECT_FALSE(after.error);
      EXPECT_EQ(log, "Vesmor: asking for the face model again: refused\n");
    }
  }
  // Without a target the record goes.
  edit([](AppState& s) { s.shape.jobs = {record("r", JobStep::kSending)}; });
  look_job_retry(app(), "r", false);
  EXPECT_TRUE(state().shape.jobs.empty());
}

}  // namespace
}  // namespace vz::app::test
