// The hair model request, the redo request with its two commands, and the ad hoc recording
// offer, on FakeBackend with the real shot table.
#include <gtest/gtest.h>

#include "hair_jobs_fixture.h"
#include "vz/app/state/call_services.h"

namespace vz::app::test {
namespace {

using vz::collect::JobLookup;
using vz::core::Json;

using HairRequest = HairJobsFixture;

TEST_F(HairRequest, WithTheCloudNotReadyNothingRunsNotEvenTheModelCheck) {
  answer_job(status("j1", "training"));
  calls();
  hair_request_thread(app(), app()->backend, false, false);
  EXPECT_EQ(calls(), std::vector<std::string>{"cloud_ready"});
}

TEST_F(HairRequest, AReadyJobWithAModelChangesNothingButTheModelCheckStillRuns) {
  backend->is_cloud_ready = true;
  edit([](AppState& s) { s.hair.model = true; });
  hair(HairStep::kIdle, std::nullopt);
  answer_job(status("j1", "ready"));
  const std::size_t before = events();
  calls();
  hair_request_thread(app(), app()->backend, false, false);
  EXPECT_EQ(calls(), (std::vector<std::string>{"cloud_ready", "current_job", "check_look_model"}));
  EXPECT_EQ(events(), before);
  EXPECT_FALSE(state().hair.job);
}

TEST_F(HairRequest, TheStepBecomesJobUnlessHeldOrUploading) {
  struct Case {
    const char* name;
    HairStep step;
    bool hold, force;
    HairStep after;
  };
  const std::vector<Case> cases = {
      {"plain", HairStep::kIdle, false, false, HairStep::kJob},
      {"held", HairStep::kIdle, true, false, HairStep::kIdle},
      {"held but forced", HairStep::kNextCall, true, true, HairStep::kJob},
      {"forced alone", HairStep::kIdle, false, true, HairStep::kJob},
      {"uploading", HairStep::kUploading, false, false, HairStep::kUploading},
      {"uploading and forced", HairStep::kUploading, true, true, HairStep::kUploading},
  };
  backend->is_cloud_ready = true;
  answer_job(status("j1", "training"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hair(c.step, std::nullopt);
    hair_request_thread(app(), app()->backend, c.hold, c.force);
    EXPECT_EQ(state().hair.step, c.after);
    EXPECT_EQ(state().hair.job, job_of("j1", "training"));  // refreshed in every case
  }
}

TEST_F(HairRequest, AFailedJobIsTakenOnlyWhileTheStepIsFailed) {
  backend->is_cloud_ready = true;
  answer_job(status("j1", "failed", "gone wrong"));
  hair(HairStep::kJob, job_of("j1", "training"));
  const std::size_t before = events();
  hair_request_thread(app(), app()->backend, false, false);
  EXPECT_EQ(events(), before);
  EXPECT_EQ(state().hair.job, job_of("j1", "training"));
  hair(HairStep::kFailed, std::nullopt);
  hair_request_thread(app(), app()->backend, false, false);
  EXPECT_EQ(state().hair.step, HairStep::kFailed);
  EXPECT_EQ(state().hair.job->message, "gone wrong");
}

TEST_F(HairRequest, AFailingJobQueryGoesStraightToTheModelCheck) {
  backend->is_cloud_ready = true;
  answer_job(JobLookup(std::unexpected(std::string("offline"))));
  calls();
  hair_request_thread(app(), app()->backend, false, false);
  EXPECT_EQ(calls(), (std::vector<std::string>{"cloud_ready", "current_job", "check_look_model"}));
}

struct HairRedo : HairJobsFixture {
  void SetUp() override {
    HairJobsFixture::SetUp();
    edit([](AppState& s) {
      s.settings.improve = true;
      s.settings.improve_voice = true;
      s.hair.model = true;
      s.shape.model = true;  // a made face model: a run for bins records the shots covering them
    });
  }
  void redo(RedoStep step, std::optional<std::string> error = std::nullopt) {
    edit([&](AppState& s) {
      s.redo.step = step;
      s.redo.error = std::move(error);
    });
  }
  void answer(std::expected<vz::collect::JobAnswer, std::string> a) {
    backend->hair_scripts.redo_hair = [a] { return a; };
  }
  static vz::collect::JobAnswer short_of(std::vector<std::string> bins) {
    return vz::collect::MoreRecording{std::move(bins), std::nullopt};
  }
};

TEST_F(HairRedo, AnAcceptedRedoClearsBothErrorsAndShowsAQueuedJobThatCanAskForMore) {
  for (RedoStep from : {RedoStep::kAsking, RedoStep::kRecording}) {
    SCOPED_TRACE(std::string(redo_word(from)));
    redo(from, "earlier");
    edit([](AppState& s) { s.hair.error = "hair earlier"; });
    answer(vz::collect::JobAnswer(vz::collect::Made{"j9"}));
    hair_redo_thread(app(), from);
    const AppState s = state();
    EXPECT_EQ(s.redo, Redo{});
    EXPECT_EQ(s.hair.step, HairStep::kJob);
    EXPECT_FALSE(s.hair.error);
    Job queued = queued_job("j9");
    queued.can_more = true;
    EXPECT_EQ(s.hair.job, queued);
  }
}

TEST_F(HairRedo, AShortAnswerStartsACaptureOnlyFromAsking) {
  redo(RedoStep::kAsking);
  answer(short_of({"lookdown"}));
  hair_redo_thread(app(), RedoStep::kAsking);
  AppState s = state();
  EXPECT_EQ(s.redo.step, RedoStep::kRecording);
  EXPECT_EQ(s.onboard.pane, OnboardPane::kCapture);
  EXPECT_EQ(s.onboard.shots, std::vector<std::string>{"look_down"});
  EXPECT_EQ(s.onboard.bins, std::vector<std::string>{"lookdown"});

  edit([](AppState& st) { st.onboard.pane = OnboardPane::kDone; });
  hair_redo_thread(app(), RedoStep::kRecording);
  s = state();
  EXPECT_EQ(s.redo.step, RedoStep::kRecording);
  EXPECT_EQ(s.onboard.pane, OnboardPane::kDone);  // no second capture
}

TEST_F(HairRedo, ARedoStepChangedMeanwhileWinsOverTheLateAnswer) {
  redo(RedoStep::kIdle);
  answer(short_of({"lookdown"}));
  hair_redo_thread(app(), RedoStep::kAsking);
  EXPECT_EQ(state().redo.step, RedoStep::kIdle);
  EXPECT_EQ(state().onboard.pane, OnboardPane::kDone);
  answer(std::unexpected(std::string("nope")));
  hair_redo_thread(app(), RedoStep::kAsking);
  EXPECT_EQ(state().redo, Redo{});
}

TEST_F(HairRedo, AnErrorShowsWhileAskingAndIsOnlyLoggedWhileRecording) {
  answer(std::unexpected(std::string("The service is busy.")));
  redo(RedoStep::kRecording);
  ::testing::internal::CaptureStderr();
  hair_redo_thread(app(), RedoStep::kRecording);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Vesmor: asking for the new hair model again: The service is busy.\n");
  EXPECT_EQ(state().redo.step, RedoStep::kRecording);
  EXPECT_FALSE(state().redo.error);
  redo(RedoStep::kAsking);
  hair_redo_thread(app(), RedoStep::kAsking);
  EXPECT_EQ(state().redo.step, RedoStep::kFailed);
  EXPECT_EQ(state().redo.error, "The service is busy.");
}

TEST_F(HairRedo, TheCommandsStartAndCallOffTheRedo) {
  struct Case {
    const char* name;
    bool model;
    HairStep step;
    RedoStep redo_before;
    Json args;
    std::optional<std::string> error;
    RedoStep redo_after;
    OnboardPane pane;
  };
  const std::string busy = "Your new look is being made already.";
  const std::vector<Case> cases = {
      {"no model", false, HairStep::kIdle, RedoStep::kIdle, Json::object(), busy, RedoStep::kIdle, OnboardPane::kDone},
      {"hair busy", true, HairStep::kJob, RedoStep::kIdle, Json::object(), busy, RedoStep::kIdle, OnboardPane::kDone},
      {"no short", true, HairStep::kIdle, RedoStep::kIdle, Json::object(), std::nullopt, RedoStep::kAsking,
       OnboardPane::kDone},
      {"empty short", true, HairStep::kIdle, RedoStep::kFailed, Json::parse(R"({"short":[]})"), std::nullopt,
       RedoStep::kAsking, OnboardPane::kDone},
      {"short", true, HairStep::kIdle, RedoStep::kIdle, Json::parse(R"({"short":["hands"]})"), std::nullopt,
       RedoStep::kRecording, OnboardPane::kCapture},
      {"already recording", true, HairStep::kIdle, RedoStep::kRecording, Json::parse(R"({"short":["hands"]})"),
       std::nullopt, RedoStep::kRecording, OnboardPane::kDone},
      {"already asking", true, HairStep::kIdle, RedoStep::kAsking, Json::object(), std::nullopt, RedoStep::kAsking,
       OnboardPane::kDone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edit([&](AppState& s) {
      s.hair.model = c.model;
      s.hair.step = c.step;
      s.onboard.pane = OnboardPane::kDone;
    });
    redo(c.redo_before, "old");
    const Answer a = run("hair_redo", c.args);
    EXPECT_EQ(a.ok, !c.error);
    if (c.error) {
      EXPECT_EQ(a.body, *c.error);
    }
    const AppState s = state();
    EXPECT_EQ(s.redo.step, c.redo_after);
    EXPECT_EQ(s.redo.error.has_value(), c.error || c.redo_after == c.redo_before);
    EXPECT_EQ(s.onboard.pane, c.pane);
  }
  const Answer cancelled = run("hair_redo_cancel");
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(Json::parse(cancelled.body)["redo"], Json::parse(R"({"step":"idle","error":null})"));
  EXPECT_EQ(state().redo, Redo{});
  EXPECT_EQ(state().onboard.pane, OnboardPane::kDone);
}

TEST_F(HairRedo, CancellingLeavesARunningCaptureAlone) {
  ASSERT_TRUE(run("hair_redo", Json::parse(R"({"short":["hands"]})")).ok);
  ASSERT_EQ(state().onboard.pane, OnboardPane::kCapture);
  ASSERT_TRUE(run("hair_redo_cancel").ok);
  EXPECT_EQ(state().redo, Redo{});
  EXPECT_EQ(state().onboard.pane, OnboardPane::kCapture);
}

using AdhocOffer = HairJobsFixture;

TEST_F(AdhocOffer, TheShortBinsThatShotsCoverOrTheFallbackPastThirtyNineLostFades) {
  struct Case {
    const char* name;
    std::vector<std::string> thin;
    bool coverage_fails;
    std::uint32_t lost_fades;
    std::optional<std::vector<std::string>> offered;
  };
  using Bins = std::vector<std::string>;
  const std::vector<Case> cases = {
      {"39 lost fades", {}, false, 39, std::nullopt},
      {"40 lost fades", {}, false, 40, Bins{"turns", "hands", "lookdown"}},
      {"a failing query counts as nothing short", {}, true, 40, Bins{"turns", "hands", "lookdown"}},
      {"uncovered bins dropped", {"nowhere", "lean", "talking"}, false, 0, Bins{"lean", "talking"}},
      {"all dropped", {"nowhere"}, false, 99, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edit([](AppState& s) { s.hair.adhoc.reset(); });
    if (c.coverage_fails) {
      backend->coverage_answer = std::unexpected(std::string("offline"));
    } else {
      backend->coverage_answer = vz::collect::CoverageSummary{c.thin, 0};
    }
    const std::size_t before = events();
    check_adhoc(app(), c.lost_fades);
    EXPECT_EQ(state().hair.adhoc, c.offered);
    EXPECT_EQ(events(), before + (c.offered ? 1 : 0));
  }
}

TEST_F(AdhocOffer, TheProductStarterReadsTheLostFadesOfTheHairRecord) {
  backend->coverage_answer = vz::collect::CoverageSummary{};
  edit([](AppState& s) { s.hair.lost_fades = 41; });
  product_call_services().hair_adhoc_check(app());
  EXPECT_EQ(state().hair.adhoc, (std::vector<std::string>{"turns", "hands", "lookdown"}));
}

TEST_F(HairRequest, TheProductStartersRunTheRequestAndTheRedo) {
  CallServices services = product_call_services();
  backend->is_cloud_ready = true;
  answer_job(status("j1", "training"));
  hair(HairStep::kIdle, std::nullopt);
  services.hair_job_check(app(), true, false);  // a recording that may still be sent holds the step
  EXPECT_EQ(state().hair.step, HairStep::kIdle);
  EXPECT_EQ(state().hair.job, job_of("j1", "training"));
  services.hair_job_check(app(), true, true);
  EXPECT_EQ(state().hair.step, HairStep::kJob);

  edit([](AppState& s) { s.redo.step = RedoStep::kAsking; });
  backend->hair_scripts.redo_hair = [] {
    return std::expected<vz::collect::JobAnswer, std::string>(vz::collect::Made{"j2"});
  };
  services.hair_request_thread(app(), static_cast<std::uint8_t>(RedoStep::kAsking));
  EXPECT_EQ(state().redo.step, RedoStep::kIdle);
  EXPECT_EQ(state().hair.job->job_id, "j2");
}

}  // namespace
}  // namespace vz::app::test
