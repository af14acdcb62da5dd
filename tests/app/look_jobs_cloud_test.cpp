// A face-model job end to end: the job pass follows the job on the stub service through the
// product backend and its cloud client until the model is installed and becomes the look's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "look_jobs_fixture.h"
#include "stub_service_fixture.h"
#include "vz/app/state/chat_store.h"
#include "vz/backend/real_backend.h"

namespace vz::app::test {
namespace {

struct LookJobCloud : OnStubService<LookJobsFixture> {
  void job_state(const char* state) {
    std::lock_guard lock(stub.mutex);
    stub.jobs["look-job-1"] = {{"job_id", "look-job-1"}, {"state", state}, {"progress", 0.5}};
  }
};

TEST_F(LookJobCloud, AJobFollowedToReadyInstallsTheModelAndMakesItTheLooks) {
  add_look("A");
  add_look("L");
  show_look("A");  // L is not on screen, so the engine is not asked to load the model
  {
    std::lock_guard lock(stub.mutex);
    stub.files["m3"] = "look model three";
    stub.job_models["look-job-1"] = {"3", "m3"};
  }
  ShapeJob job = record("r", JobStep::kJob, "L", "look-job-1");
  job.making_for = MakingFor{1, 0};
  job.target = Target{};
  add(job);
  handle->app->chats->edit_chat("L", [](Chat& c) {
    c.making = true;
    c.making_for = RoundIndex{1, 0};
  });

  for (const char* word : {"queued", "training"}) {
    job_state(word);
    look_job_thread(app(), "r");
    ASSERT_EQ(state().shape.jobs.size(), 1u);
    ASSERT_TRUE(state().shape.jobs[0].job);
    EXPECT_EQ(state().shape.jobs[0].job->state, word);
  }
  job_state("ready");
  look_job_thread(app(), "r");

  const AppState s = state();
  EXPECT_TRUE(s.shape.jobs.empty());
  const fs::path installed = dir.path() / "look_models" / "3" / "student.onnx";
  EXPECT_EQ(vz::test::read_text(installed), "look model three");
  const Look* look = nullptr;
  for (const Look& l : s.looks) {
    if (l.id == "L") look = &l;
  }
  ASSERT_NE(look, nullptr);
  ASSERT_NE(look->values.find("face.shape.model"), nullptr);
  EXPECT_EQ(*look->values.find("face.shape.model"), Json(installed.string()));
  EXPECT_EQ(*look->values.find("face.shape.amount"), Json(100));
  EXPECT_EQ(handle->app->chats->copy_chat("L").filters, (std::vector<Filter>{Filter{1, 0, installed.string()}}));
  handle->app->store->flush();
  EXPECT_EQ(vz::test::read_text(dir.path() / "settings.json").find("\"r\""), std::string::npos);
  EXPECT_EQ(stub.api_requests("GET", "/v1/jobs/look-job-1").size(), 3u);
}

// The look on screen gets its model while the camera engine isn't running: the job is done and the
// look keeps the model, which the engine loads when it starts; nothing fails.
TEST_F(LookJobCloud, AModelForTheLookOnScreenWhileTheEngineIsOffIsKept) {
  add_look("L");
  show_look("L");
  {
    std::lock_guard lock(stub.mutex);
    stub.files["m3"] = "look model three";
    stub.job_models["look-job-1"] = {"3", "m3"};
  }
  add(record("r", JobStep::kJob, "L", "look-job-1"));
  job_state("ready");
  look_job_thread(app(), "r");

  const AppState s = state();
  EXPECT_TRUE(s.shape.jobs.empty()) << (s.shape.jobs.empty() ? "" : s.shape.jobs[0].error.value_or("no error"));
  const fs::path installed = dir.path() / "look_models" / "3" / "student.onnx";
  ASSERT_NE(s.values.find("face.shape.model"), nullptr);
  EXPECT_EQ(*s.values.find("face.shape.model"), Json(installed.string()));
  auto product = std::dynamic_pointer_cast<vz::backend::RealBackend>(app()->backend);
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(product->configuration().face_model_path, installed.string()) << "loaded when the engine starts";
}

// Answers that say nothing of the record's job, about another job or not reading at all: the
// first is logged (the cloud client's line on what didn't read too), and after a few passes the
// record says so and is asked no more.
TEST_F(LookJobCloud, AnswersThatSayNothingOfTheJobEndItAfterAFewPasses) {
  struct Case {
    const char* what;
    Json answer;
    std::string logged;
    std::string cloud_logged;  // empty: none
  };
  const Case cases[] = {
      {"about another job", Json{{"job_id", "look-job-9"}, {"state", "ready"}},
       "Vesmor: the service answered about job look-job-9 when asked about job look-job-1\n", ""},
      {"not a job", Json{{"job_id", "look-job-1"}, {"state", 5}},
       "Vesmor: couldn't check the face model job: What came back from Vesmor didn't look right.\n",
       "Vesmor: cloud: unexpected answer from the server: GET /v1/jobs/look-job-1: "},
  };
  const auto times_in = [](const std::string& log, const std::string& line) {
    std::size_t times = 0;
    for (std::size_t at = 0; (at = log.find(line, at)) != std::string::npos; at += line.size()) ++times;
    return times;
  };
  add_look("L");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    edit([](AppState& s) { s.shape.jobs.clear(); });
    add(record("r", JobStep::kJob, "L", "look-job-1"));
    {
      std::lock_guard lock(stub.mutex);
      stub.jobs["look-job-1"] = c.answer;
    }
    ::testing::internal::CaptureStderr();
    for (int pass = 1; pass < kBadAnswerPasses; ++pass) {
      look_job_thread(app(), "r");
      ASSERT_NE(find(state(), "r"), nullptr);
      EXPECT_EQ(find(state(), "r")->step, JobStep::kJob) << pass;
    }
    look_job_thread(app(), "r");
    const std::string log = ::testing::internal::GetCapturedStderr();
    const AppState after = state();
    const ShapeJob* ended = find(after, "r");
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->step, JobStep::kFailed);
    EXPECT_EQ(ended->error, "Vesmor lost track of making your look. Try again.");
    EXPECT_EQ(times_in(log, c.logged), 1u) << log;
    EXPECT_EQ(times_in(log, "Vesmor: cloud: "), c.cloud_logged.empty() ? 0u : 1u) << log;
    if (!c.cloud_logged.empty()) EXPECT_NE(log.find(c.cloud_logged), std::string::npos) << log;
    const std::size_t asked = stub.api_requests("GET", "/v1/jobs/look-job-1").size();
    look_job_thread(app(), "r");
    EXPECT_EQ(stub.api_requests("GET", "/v1/jobs/look-job-1").size(), asked) << "asked no more";
  }
}

// The lines a test wrote to the log, each as written.
std::vector<std::string> log_lines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = log.find('\n', from)) != std::string::npos; from = end + 1) {
    lines.push_back(log.substr(from, end - from));
  }
  return lines;
}

TEST_F(LookJobCloud, ServiceAnswersReachTheLogAndTheStateCutAndWithoutLinkQueries) {
  add_look("L");
  add(record("r", JobStep::kJob, "L", "look-job-1"));
  // 9 MiB with one wrong type and a presigned link, then a failure whose body forges a line.
  stub.queue_api(
      "GET", "/v1/jobs/look-job-1",
      vz::test::Canned{200, R"({"job_id":"look-job-1","state":5,"put_url":"https://s/p?X-Amz-Signature=sig",)"
                            R"("pad":")" +
                                std::string(9u << 20, 'x') + R"("})"});
  stub.queue_api("GET", "/v1/jobs/look-job-1", vz::test::Canned{500, "oops\nVesmor: a forged second line"});
  ::testing::internal::CaptureStderr();
  look_job_thread(app(), "r");
  look_job_thread(app(), "r");
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::vector<std::string> lines = log_lines(log);
  // Each failure: the service's answer on a line of its own, then the pass's line with the text
  // the user would read.
  ASSERT_EQ(lines.size(), 4u) << log.substr(0, 2000);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(i % 2 == 0 ? "Vesmor: cloud: " : "Vesmor: couldn't check the face model job: "))
        << lines[i];
    EXPECT_LT(lines[i].size(), 600u);
  }
  EXPECT_EQ(log.find("X-Amz-Signature"), std::string::npos) << log;
  EXPECT_NE(lines[2].find(R"(oops\nVesmor: a forged second line)"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3],
            "Vesmor: couldn't check the face model job: Vesmor couldn't do that just now. Try again in a minute.");

  // A failed job's message of 6 MiB: the error the record keeps (and settings.json) is cut.
  {
    std::lock_guard lock(stub.mutex);
    stub.jobs["look-job-1"] = {{"job_id", "look-job-1"}, {"state", "failed"}, {"message", std::string(6u << 20, 'm')}};
  }
  look_job_thread(app(), "r");
  const AppState s = state();
  ASSERT_EQ(s.shape.jobs.size(), 1u);
  EXPECT_EQ(s.shape.jobs[0].step, JobStep::kFailed);
  ASSERT_TRUE(s.shape.jobs[0].error);
  EXPECT_EQ(*s.shape.jobs[0].error, std::string(300, 'm') + "…");
  handle->app->store->flush();
  EXPECT_LT(fs::file_size(dir.path() / "settings.json"), 64u * 1024);
}

TEST_F(LookJobCloud, TheRecordShowsTheServicesOwnWordsAndTheLogTheDetails) {
  add_look("L");
  // A refusal with its reason in the service's "detail".
  stub.queue_api("POST", "/v1/looks", vz::test::Canned{503, R"({"detail":"not available on the local service"})"});
  ShapeJob sending = record("s", JobStep::kSending, "L");
  sending.target = Target{};
  sending.upload_id = "up-1";
  add(sending);
  // A model whose bytes don't match its digest.
  {
    std::lock_guard lock(stub.mutex);
    stub.files["m4"] = "look model four";
    stub.job_models["look-job-4"] = {"4", "m4"};
    stub.body_faults["m4"] = vz::test::CloudStub::BodyFault::wrong_digest;
    stub.jobs["look-job-4"] = {{"job_id", "look-job-4"}, {"state", "ready"}};
  }
  add(record("d", JobStep::kJob, "L", "look-job-4"));

  ::testing::internal::CaptureStderr();
  look_job_retry(app(), "s", false);
  look_job_thread(app(), "d");
  const std::string log = ::testing::internal::GetCapturedStderr();
  const AppState s = state();
  ASSERT_NE(find(s, "s"), nullptr);
  EXPECT_EQ(find(s, "s")->error,
            "Sending your picture didn't go through. Vesmor couldn't do that just now. Try again in a minute.");
  ASSERT_NE(find(s, "d"), nullptr);
  EXPECT_EQ(find(s, "d")->error, "Your look didn't download. What came back from Vesmor didn't look right.");
  EXPECT_NE(log.find(R"(Vesmor: cloud: server said 503: {"detail":"not available on the local service"})"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Vesmor: cloud: unexpected answer from the server: model download: sha256 "), std::string::npos)
      << log;
}

TEST_F(LookJobCloud, ACancelCountsAsDoneOnlyWhenTheServiceAnswers409) {
  add_look("L");
  show_look("L");
  struct Case {
    int status;
    std::string body;
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {200, R"({"ok":true})", true},
      {409, R"({"detail":"the job is over"})", true},
      {500, R"({"detail":"job 409 broke"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    edit([](AppState& s) { s.shape.jobs = {record("r", JobStep::kJob, "L", "j1")}; });
    stub.queue_api("POST", "/v1/jobs/j1/cancel", vz::test::Canned{c.status, c.body});
    ::testing::internal::CaptureStderr();
    Answer answer = run("look_cancel", Json{{"id", "r"}});
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.ok, c.cancelled) << answer.body;
    if (!c.cancelled) {
      EXPECT_EQ(answer.body, "Vesmor couldn't stop it just now.");
    }
    EXPECT_EQ(state().shape.jobs.empty(), c.cancelled);
  }
  EXPECT_EQ(stub.api_requests("POST", "/v1/jobs/j1/cancel").size(), 3u);
}

TEST_F(LookJobCloud, NeedsAsksTheServiceAndAnswersReadyAtOnceWithTheCloudOff) {
  {
    std::lock_guard lock(stub.mutex);
    stub.needs = {{"ready", false}, {"short", {"yaw_left"}}, {"rows_want", 12}};
  }
  Answer answer = run("needs", Json{{"kind", "look"}, {"regions", {"nose"}}, {"words", "taller"}});
  EXPECT_EQ(answer, (Answer{true, R"({"ready":false,"short":["yaw_left"],"variety":false,"rowsWant":12})"}));
  ASSERT_EQ(stub.api_requests("GET", "/v1/needs").size(), 1u);

  use_product(false);
  answer = run("needs", Json{{"kind", "look"}});
  EXPECT_EQ(answer, (Answer{true, R"({"ready":true,"short":[],"variety":false})"}));
  EXPECT_EQ(stub.api_requests("GET", "/v1/needs").size(), 1u) << "no request with the cloud off";
}

}  // namespace
}  // namespace vz::app::test
