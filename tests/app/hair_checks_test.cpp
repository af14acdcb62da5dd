// The hair job check, the hair model update check, the start-up loads of the hair and face models
// and the model checks at sign-in and consent, on FakeBackend with the waits recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hair_jobs_fixture.h"
#include "vz/app/account/account_thread.h"
#include "vz/app/state/call_services.h"
#include "vz/app/state/shape_loader.h"

namespace vz::app::test {
namespace {

using vz::collect::JobLookup;
using vz::core::Json;
using ms = std::chrono::milliseconds;

using HairJobThread = HairJobsFixture;

TEST_F(HairJobThread, TheLiveJobOnlyRefreshesTheRecordWhileGuidedUploadingOrInJob) {
  const std::vector<HairStep> steps = {HairStep::kIdle,   HairStep::kNextCall,  HairStep::kRecording,
                                       HairStep::kGuided, HairStep::kUploading, HairStep::kJob,
                                       HairStep::kFailed};
  for (HairStep step : steps) {
    SCOPED_TRACE(std::string(hair_step_word(step)));
    hair(step, job_of("j1", "training"));
    auto ready = status("j1", "ready");
    ready.progress = 1.0f;
    answer_job(ready);
    calls();
    hair_job_thread(app(), "j1");
    const bool refreshed = step == HairStep::kGuided || step == HairStep::kUploading || step == HairStep::kJob;
    const AppState s = state();
    EXPECT_EQ(s.hair.step, step);
    EXPECT_EQ(s.hair.job->state, refreshed ? "ready" : "training");
    EXPECT_EQ(calls(), (std::vector<std::string>{"current_job"}));  // no download
  }
}

TEST_F(HairJobThread, AFailedJobShowsTheServiceSentenceOrTheGeneralText) {
  struct Case {
    std::optional<std::string> message;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Something odd happened.", "Something odd happened."},
      {std::nullopt, "Making your new hair didn't work."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    hair(HairStep::kJob, job_of("j1", "training"));
    answer_job(status("j1", "failed", c.message));
    hair_job_thread(app(), std::nullopt);
    const AppState s = state();
    EXPECT_EQ(s.hair.step, HairStep::kFailed);
    EXPECT_EQ(s.hair.error, c.error);
    EXPECT_EQ(s.hair.job->state, "failed");
  }
}

TEST_F(HairJobThread, AServiceErrorIsOnlyLoggedAndNoJobChangesNothing) {
  hair(HairStep::kJob, job_of("j1", "training"));
  const std::size_t before = events();
  answer_job(JobLookup(std::unexpected(std::string("offline"))));
  ::testing::internal::CaptureStderr();
  hair_job_thread(app(), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vesmor: couldn't check the hair job: offline\n");
  answer_job(JobLookup(std::nullopt));
  hair_job_thread(app(), std::nullopt);
  EXPECT_EQ(events(), before);
  EXPECT_EQ(state().hair.job, job_of("j1", "training"));
}

TEST_F(HairJobThread, AnInstalledModelIsLoadedAtOnceAndPutLive) {
  edit([](AppState& s) { s.hair.recorded_s = 200; });
  hair(HairStep::kJob, job_of("j2", "training"));
  answer_job(status("j2", "ready"));
  backend->hair_scripts.installed = "/data/models/hair.onnx";
  hair_job_thread(app(), "j1");
  EXPECT_EQ(sleeps(), 0u);
  EXPECT_EQ(backend->hair_models, (std::vector<fs::path>{"/data/models/hair.onnx"}));
  const AppState s = state();
  EXPECT_TRUE(s.hair.model);
  EXPECT_EQ(s.hair.step, HairStep::kIdle);
  EXPECT_FALSE(s.hair.job);
  EXPECT_EQ(s.hair.recorded_s, 0);
  EXPECT_EQ(s.hair.model_since, 1'000'000u);
  EXPECT_EQ(live(), "j2");
  EXPECT_EQ(notified(1),
            (std::vector<std::string>{
                "[--][Your new look is live][Vesmor is using it now, on your calls and in the preview.]"}));
}

TEST_F(HairJobThread, WithoutAModelFileItGivesUpAfterTenWaits) {
  hair(HairStep::kJob, job_of("j2", "training"));
  answer_job(status("j2", "ready"));
  calls();
  hair_job_thread(app(), std::nullopt);
  EXPECT_EQ(waits, std::vector<ms>(10, ms(3000)));
  const std::vector<std::string> made = calls();
  EXPECT_EQ(std::ranges::count(made, "check_look_model"), 11);
  EXPECT_EQ(std::ranges::count(made, "current_student"), 11);
  const AppState s = state();
  EXPECT_EQ(s.hair.step, HairStep::kFailed);
  EXPECT_EQ(s.hair.error, "Your new look is ready, but it didn't download. Try again in a minute.");
  EXPECT_EQ(s.hair.job, job_of("j2", "ready"));  // downloading kept the job
  EXPECT_FALSE(live());
}

TEST_F(HairJobThread, ADownloadErrorFailsWithItsCause) {
  hair(HairStep::kJob, job_of("j2", "training"));
  answer_job(status("j2", "ready"));
  backend->hair_scripts.newest = [] { return FakeBackend::HairModelAnswer(std::unexpected(std::string("disk full"))); };
  hair_job_thread(app(), std::nullopt);
  EXPECT_EQ(state().hair.error, "Your new hair didn't download. disk full");
  EXPECT_EQ(state().hair.step, HairStep::kFailed);
  EXPECT_TRUE(backend->hair_models.empty());
}

TEST_F(HairJobThread, ARefusedLoadFailsAndKeepsTheLiveJobAndModelSinceKeepsItsFirstValue) {
  edit([](AppState& s) { s.hair.model_since = 5; });
  hair(HairStep::kJob, job_of("j2", "training"));
  answer_job(status("j2", "ready"));
  backend->hair_scripts.newest = [] { return FakeBackend::HairModelAnswer("/m/new.onnx"); };
  backend->hair_scripts.set_hair_model = [](const fs::path&) {
    return FakeBackend::TextResult(std::unexpected(std::string("bad file")));
  };
  hair_job_thread(app(), "j1");
  EXPECT_EQ(state().hair.step, HairStep::kFailed);
  EXPECT_EQ(state().hair.error, "Your new look downloaded but didn't load. bad file");
  EXPECT_FALSE(state().hair.model);
  EXPECT_FALSE(live());
  backend->hair_scripts.set_hair_model = nullptr;
  hair(HairStep::kJob, job_of("j2", "ready"));
  hair_job_thread(app(), "j1");
  EXPECT_EQ(state().hair.model_since, 5u);
  EXPECT_TRUE(state().hair.model);
  EXPECT_EQ(live(), "j2");
}

// Emits through the fake shell; a state with the hair model on first waits (up to 5 s) for the
// fake notifier's line and records whether it came.
class NotifyFirstShell final : public ShellPort {
 public:
  NotifyFirstShell(std::shared_ptr<FakeShell> inner, fs::path log) : inner_(std::move(inner)), log_(std::move(log)) {}
  std::expected<void, std::string> emit(const std::string& event, const std::string& text) override {
    if (event == "state" && Json::parse(text)["hair"]["model"] == true) {
      bool seen = false;
      for (int i = 0; i < 500 && !(seen = fs::exists(log_)); ++i) std::this_thread::sleep_for(ms(10));
      notified_before.push_back(seen);
    }
    return inner_->emit(event, text);
  }
  void post_main(vz::core::MainQueue::Task task) override { inner_->post_main(std::move(task)); }
  std::expected<void, std::string> build_menu(const StateSnapshot& s) override { return inner_->build_menu(s); }
  void apply_compact() override { inner_->apply_compact(); }
  std::vector<bool> notified_before;

 private:
  std::shared_ptr<FakeShell> inner_;
  fs::path log_;
};

TEST_F(HairJobThread, TheNotificationComesBeforeTheStateThatShowsTheModel) {
  auto order = std::make_shared<NotifyFirstShell>(shell, dir.path() / "notify.log");
  app()->shell = order;
  hair(HairStep::kJob, job_of("j2", "training"));
  answer_job(status("j2", "ready"));
  backend->hair_scripts.installed = "/m/hair.onnx";
  hair_job_thread(app(), std::nullopt);
  EXPECT_EQ(order->notified_before, std::vector<bool>{true});
}

using HairModelCheck = HairJobsFixture;

TEST_F(HairModelCheck, NothingNewChangesNothingAndPushesNothing) {
  const std::size_t before = events();
  check_hair_model(app());
  EXPECT_EQ(events(), before);
  EXPECT_TRUE(backend->hair_models.empty());
}

TEST_F(HairModelCheck, ANewerModelThatFailsToLoadLeavesTheRecordAlone) {
  hair(HairStep::kIdle);
  backend->hair_scripts.newest = [] { return FakeBackend::HairModelAnswer("/m/newer.onnx"); };
  backend->hair_scripts.set_hair_model = [](const fs::path&) {
    return FakeBackend::TextResult(std::unexpected(std::string("bad")));
  };
  const Hair before = state().hair;
  ::testing::internal::CaptureStderr();
  check_hair_model(app());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vesmor: the new hair model didn't load: bad\n");
  EXPECT_EQ(state().hair, before);
  backend->hair_scripts.newest = [] { return FakeBackend::HairModelAnswer(std::unexpected(std::string("offline"))); };
  ::testing::internal::CaptureStderr();
  check_hair_model(app());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vesmor: checking for a newer hair model failed: offline\n");
}

TEST_F(HairModelCheck, ANewerModelGoesLiveSilentlyKeepingStepJobErrorAndModelSince) {
  edit([](AppState& s) {
    s.hair.step = HairStep::kFailed;
    s.hair.error = "earlier";
    s.hair.job = job_of("j1", "failed");
    s.hair.model_since = 7;
  });
  backend->hair_scripts.newest = [] { return FakeBackend::HairModelAnswer("/m/newer.onnx"); };
  check_hair_model(app());
  const Hair h = state().hair;
  EXPECT_TRUE(h.model);
  EXPECT_EQ(h.model_since, 7u);
  EXPECT_EQ(h.step, HairStep::kFailed);
  EXPECT_EQ(h.error, "earlier");
  EXPECT_EQ(h.job, job_of("j1", "failed"));
  EXPECT_EQ(backend->hair_models, (std::vector<fs::path>{"/m/newer.onnx"}));
  std::this_thread::sleep_for(ms(200));
  EXPECT_FALSE(fs::exists(dir.path() / "notify.log"));
}

using HairModelLoad = HairJobsFixture;

TEST_F(HairModelLoad, TheModelFlagAndTheErrorFollowTheLoad) {
  struct Case {
    const char* name;
    bool signed_in, asked;
    HairStep step;
    bool installed, refused;
    bool model;
    std::optional<std::string> error;
    bool loads;
  };
  const std::string why = "Your new look didn't load. broken";
  const std::vector<Case> cases = {
      {"no installed model", true, true, HairStep::kIdle, false, false, false, std::nullopt, false},
      {"loaded", false, false, HairStep::kIdle, true, false, true, std::nullopt, true},
      {"refused while signed out", false, false, HairStep::kIdle, true, true, false, std::nullopt, true},
      {"refused while busy", true, true, HairStep::kJob, true, true, false, std::nullopt, true},
      {"refused while signed in and idle", true, true, HairStep::kIdle, true, true, false, why, true},
      {"held back", true, false, HairStep::kIdle, true, false, true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edit([&](AppState& s) {
      s.signed_in = c.signed_in;
      s.settings.improve_asked = c.asked;
      s.hair = Hair{};
      s.hair.step = c.step;
      s.hair.model = c.model && !c.loads;  // held back: the flag stays as it was
    });
    backend->hair_scripts.installed = c.installed ? std::optional<std::string>("/m/hair.onnx") : std::nullopt;
    backend->hair_scripts.set_hair_model = [&](const fs::path&) {
      return c.refused ? FakeBackend::TextResult(std::unexpected(std::string("broken"))) : FakeBackend::TextResult{};
    };
    backend->hair_models.clear();
    load_hair_model(app());
    const Hair h = state().hair;
    EXPECT_EQ(h.model, c.model);
    EXPECT_EQ(h.error, c.error);
    EXPECT_EQ(h.step, c.error ? HairStep::kFailed : c.step);
    EXPECT_EQ(backend->hair_models.size(), c.loads ? 1u : 0u);
  }
}

using FaceModelCheck = HairJobsFixture;

TEST_F(FaceModelCheck, HeldBackNothingIsAskedOrLoaded) {
  edit([](AppState& s) { s.signed_in = true; });
  backend->look_scripts.installed = model_file("look_models", "held");
  calls();
  check_face_model(app());
  EXPECT_EQ(calls(), std::vector<std::string>{});
  EXPECT_FALSE(state().shape.model);
}

TEST_F(FaceModelCheck, ANewModelOnTheDefaultLookGoesLiveWithoutTouchingItsSliders) {
  const fs::path model = model_file("look_models", "new-default");
  backend->is_cloud_ready = true;
  backend->look_scripts.refresh_look_model = [&] { return FakeBackend::ModelAnswer(model); };
  const Sliders before = state().values;
  check_face_model(app());
  const AppState s = state();
  EXPECT_TRUE(s.shape.model && s.shape.fresh);
  EXPECT_EQ(s.values, before);
  EXPECT_TRUE(s.history.undo_stack.empty());
  EXPECT_EQ(backend->face_models, std::vector<fs::path>{model});
  EXPECT_EQ(notified(1),
            (std::vector<std::string>{
                "[--][Your new look is live][Vesmor is using it now, on your calls and in the preview.]"}));
}

TEST_F(FaceModelCheck, ANewModelNamesItselfInTheCurrentLookWithOneUndoStepAndNoneWhenItIsNamedAlready) {
  const fs::path model = model_file("look_models", "new-look");
  add_look("L");
  show_look("L");
  backend->is_cloud_ready = true;
  backend->look_scripts.refresh_look_model = [&] { return FakeBackend::ModelAnswer(model); };
  check_face_model(app());
  AppState s = state();
  EXPECT_EQ(*s.values.find("face.shape.model"), Json(model.string()));
  EXPECT_EQ(*s.values.find("face.shape.amount"), Json(100));
  const std::size_t undo = s.history.undo_stack.size();
  EXPECT_GE(undo, 1u);
  edit([](AppState& st) { st.shape.fresh = false; });
  shape_model_loader().wait_idle();  // the push step hands the named model to its loader too
  const std::size_t loads = backend->face_models.size();
  const std::size_t before = events();
  check_face_model(app());
  s = state();
  EXPECT_EQ(s.history.undo_stack.size(), undo);
  EXPECT_TRUE(s.shape.fresh);
  EXPECT_GT(events(), before);
  shape_model_loader().wait_idle();
  EXPECT_EQ(backend->face_models.size(), loads);  // the same file is not loaded again
}

TEST_F(FaceModelCheck, ANewModelWhileAFaceJobRunsIsNotSwitchedTo) {
  const fs::path fresh = model_file("look_models", "fresh-while-job");
  const fs::path installed = model_file("look_models", "installed-while-job");
  add(record("r", JobStep::kJob, "L", "j1"));
  backend->is_cloud_ready = true;
  backend->look_scripts.refresh_look_model = [&] { return FakeBackend::ModelAnswer(fresh); };
  backend->look_scripts.installed = installed;
  check_face_model(app());
  EXPECT_EQ(backend->face_models, std::vector<fs::path>{installed});
  EXPECT_TRUE(state().shape.model);
  EXPECT_FALSE(state().shape.fresh);
}

TEST_F(FaceModelCheck, TheSliderModelCountsOnlyAsAnExistingFileInsideTheStores) {
  const fs::path installed = model_file("look_models", "installed-slider");
  const fs::path named = model_file("models", "named-slider");
  vz::test::TempDir elsewhere;
  const fs::path outside = elsewhere.path() / "student.onnx";
  vz::test::write_text(outside, "model");
  vz::test::write_text(dir.path() / "loose.onnx", "model");
  struct Case {
    const char* name;
    std::string slider;
    std::optional<fs::path> installed;
    std::optional<fs::path> loaded;
  };
  const std::vector<Case> cases = {
      {"outside the stores", outside.string(), installed, installed},
      {"a missing file", (dir.path() / "models" / "gone" / "student.onnx").string(), installed, installed},
      {"climbing out", (dir.path() / "models" / ".." / "loose.onnx").string(), installed, installed},
      {"a store file", named.string(), installed, named},
      {"no installed model", named.string(), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edit([&](AppState& s) {
      s.values.set("face.shape.model", Json(c.slider));
      s.shape.model = true;
    });
    backend->look_scripts.installed = c.installed;
    backend->face_models.clear();
    check_face_model(app());
    if (c.loaded && c.loaded != installed) {
      EXPECT_EQ(backend->face_models, std::vector<fs::path>{*c.loaded});
    }
    if (!c.loaded) {
      EXPECT_TRUE(backend->face_models.empty());
    }
    EXPECT_EQ(state().shape.model, c.loaded.has_value());
  }
}

using ModelChecks = HairJobsFixture;

TEST_F(ModelChecks, SignInAndConsentRunTheirPassesInOrder) {
  backend->hair_scripts.installed = "/m/hair.onnx";
  backend->look_scripts.installed = model_file("look_models", "order");
  calls();
  check_models(app());
  EXPECT_EQ(calls(), (std::vector<std::string>{"current_student", "set_hair_model", "check_look_model", "cloud_ready",
                                               "current_student_path", "set_face_model"}));
  models_after_consent(app());
  EXPECT_EQ(calls(), (std::vector<std::string>{"start_engine_if_stopped", "current_student", "set_hair_model",
                                               "cloud_ready", "current_student_path"}));  // the face file is loaded
}

TEST_F(ModelChecks, HeldBackOnlyTheUpdateCheckActs) {
  edit([](AppState& s) { s.signed_in = true; });
  backend->hair_scripts.installed = "/m/hair.onnx";
  calls();
  check_models(app());
  EXPECT_EQ(calls(), (std::vector<std::string>{"check_look_model"}));
}

TEST_F(ModelChecks, TheConsentAnswerStartsTheLoadsOnlyTheFirstTime) {
  edit([](AppState& s) {
    s.signed_in = true;
    s.settings.improve_asked = true;
  });
  calls();
  ASSERT_TRUE(run("set_improve", Json::parse(R"({"on":false})")).ok);
  std::this_thread::sleep_for(ms(200));
  EXPECT_EQ(std::ranges::count(calls(), "start_engine_if_stopped"), 0);

  edit([](AppState& s) { s.settings.improve_asked = false; });
  backend->hair_scripts.installed = "/m/consent.onnx";
  ASSERT_TRUE(run("set_improve", Json::parse(R"({"on":false})")).ok);
  for (int i = 0; i < 500 && state().hair.model == false; ++i) std::this_thread::sleep_for(ms(10));
  EXPECT_TRUE(state().hair.model);
  const std::vector<std::string> made = calls();
  EXPECT_LT(std::ranges::find(made, "start_engine_if_stopped") - made.begin(),
            std::ranges::find(made, "set_hair_model") - made.begin());
}

TEST_F(ModelChecks, ASignInRunsTheModelChecks) {
  edit([](AppState& s) { s.settings.improve_asked = true; });
  backend->hair_scripts.installed = "/m/signed-in.onnx";
  ASSERT_TRUE(run("sign_in", Json::parse(R"({"email":"a@b.c","code":"000000"})")).ok);
  for (int i = 0; i < 500 && !state().hair.model; ++i) std::this_thread::sleep_for(ms(10));
  stop_account_thread();
  EXPECT_TRUE(state().hair.model);
  auto ran = [&](const std::string& name) {
    std::lock_guard lock(backend->mutex);
    return std::ranges::count(backend->log, name, &FakeBackend::Call::name) > 0;
  };
  for (int i = 0; i < 500 && !ran("current_student_path"); ++i) std::this_thread::sleep_for(ms(10));
  EXPECT_TRUE(ran("check_look_model"));  // and then the face check, last
  EXPECT_TRUE(ran("current_student_path"));
}

TEST_F(ModelChecks, TheProductStartersReachTheRealPasses) {
  CallServices services = product_call_services();
  backend->hair_scripts.installed = "/m/start.onnx";
  services.hair_model_loader(app());
  EXPECT_TRUE(state().hair.model);
  backend->look_scripts.installed = model_file("look_models", "start");
  services.face_model_check(app());
  EXPECT_TRUE(state().shape.model);
  hair(HairStep::kJob, job_of("j5", "training"));
  answer_job(status("j5", "training"));
  auto progress = status("j5", "training");
  progress.progress = 0.25f;
  answer_job(progress);
  services.hair_job_thread(app(), std::nullopt);
  EXPECT_EQ(state().hair.job->progress, 0.25f);
  backend->hair_scripts.newest = [] { return FakeBackend::HairModelAnswer("/m/newest.onnx"); };
  services.check_hair_model(app());
  EXPECT_EQ(backend->hair_models.back(), fs::path("/m/newest.onnx"));
}

}  // namespace
}  // namespace vz::app::test
