// A hair job end to end: the check follows the account's job on the stub service through the
// product backend and its cloud client until the model is downloaded, checked and installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "hair_jobs_fixture.h"
#include "stub_service_fixture.h"

namespace vz::app::test {
namespace {

struct HairJobCloud : OnStubService<HairJobsFixture> {
  void job_state(const char* state) {
    std::lock_guard lock(stub.mutex);
    stub.jobs["hair-job-1"] = {{"job_id", "hair-job-1"}, {"state", state}, {"progress", 0.5}};
    stub.current_job = "hair-job-1";
  }
};

TEST_F(HairJobCloud, ItsProgressIsFollowedAndAReadyModelDownloadedAndInstalled) {
  {
    std::lock_guard lock(stub.mutex);
    stub.files["model.onnx"] = "hair model seven";
  }
  hair(HairStep::kJob, std::nullopt);
  job_state("training");
  hair_job_thread(app(), std::nullopt);
  ASSERT_TRUE(state().hair.job);
  EXPECT_EQ(state().hair.job->state, "training");
  EXPECT_EQ(state().hair.job->progress, 0.5f);

  job_state("ready");
  hair_job_thread(app(), live());
  EXPECT_EQ(sleeps(), 0u);
  EXPECT_EQ(stub.api_requests("GET", "/v1/models/latest").size(), 1u);
  // The model was fetched, checked against its digest and installed in the hair model store.
  std::vector<fs::path> installed;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "models")) {
    if (entry.is_regular_file() && vz::test::read_text(entry.path()) == "hair model seven")
      installed.push_back(entry.path());
  }
  EXPECT_EQ(installed.size(), 1u);
  // No camera engine runs in a test, so the load is refused: the check says so and keeps the job
  // for the next one.
  const Hair h = state().hair;
  EXPECT_EQ(h.step, HairStep::kFailed);
  EXPECT_EQ(h.error, "Your new look downloaded but didn't load. the camera engine hasn't started yet");
  EXPECT_FALSE(h.model);
  EXPECT_EQ(h.job->state, "ready");
  EXPECT_FALSE(live());
}

TEST_F(HairJobCloud, AModelDescriptionThatDoesntReadLeavesItsLinkOutOfTheLog) {
  stub.queue_api(
      "GET", "/v1/models/latest",
      vz::test::Canned{200, R"({"version":7,"url":"https://s3.example/m.onnx?X-Amz-Credential=c&X-Amz-Signature=sig",)"
                            R"("sha256":"00","bytes":"many","pad":")" +
                                std::string(6u << 20, 'p') + R"("})"});
  ::testing::internal::CaptureStderr();
  check_hair_model(app());
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The reader's message goes to the log (its own line, cut short); the check's line says what the
  // user reads.
  EXPECT_TRUE(log.starts_with("Vesmor: cloud: unexpected answer from the server: GET /v1/models/latest: "))
      << log.substr(0, 2000);
  EXPECT_NE(log.find("\nVesmor: checking for a newer hair model failed: What came back from Vesmor didn't look "
                     "right.\n"),
            std::string::npos)
      << log.substr(0, 2000);
  EXPECT_EQ(log.find("X-Amz-"), std::string::npos) << log.substr(0, 2000);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  EXPECT_LT(log.size(), 1200u);
}

}  // namespace
}  // namespace vz::app::test
