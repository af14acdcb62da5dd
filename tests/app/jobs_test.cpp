#include "vz/app/state/jobs.h"

#include <gtest/gtest.h>

#include <regex>

namespace vz::app {
namespace {

Target target_with(std::string words) {
  Target t;
  t.words = std::move(words);
  return t;
}

SavedJob saved(JobStep step, bool target, std::optional<std::string> job_id, std::string id = "a") {
  SavedJob job;
  job.id = std::move(id);
  job.step = step;
  if (target) job.target = target_with("w");
  job.job_id = std::move(job_id);
  job.upload_id = "up";
  job.look = "look1";
  job.making_for = MakingFor{3, 2};
  job.short_bins = {"bin"};
  return job;
}

TEST(LiveJobs, SavedJobsResumeByTheirStep) {
  struct Row {
    const char* what;
    SavedJob job;
    bool kept;
    JobStep step;
    std::optional<std::string> watched;  // the job id watched in the state "queued"
  };
  const std::vector<Row> rows = {
      {"idle is dropped", saved(JobStep::kIdle, true, "j"), false, {}, {}},
      {"failed is dropped", saved(JobStep::kFailed, true, "j"), false, {}, {}},
      {"sending without target is dropped", saved(JobStep::kSending, false, {}), false, {}, {}},
      {"recording without target is dropped", saved(JobStep::kRecording, false, "j"), false, {}, {}},
      {"sending with target keeps its step", saved(JobStep::kSending, true, {}), true, JobStep::kSending, {}},
      {"recording keeps its step, not its job id",
       saved(JobStep::kRecording, true, "j"),
       true,
       JobStep::kRecording,
       {}},
      {"downloading becomes job, watching its id", saved(JobStep::kDownloading, false, "j"), true, JobStep::kJob, "j"},
      {"job without job id", saved(JobStep::kJob, false, {}), true, JobStep::kJob, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SavedShape shape;
    shape.jobs.push_back(row.job);
    auto jobs = live_jobs(shape);
    ASSERT_EQ(jobs.size(), row.kept ? 1u : 0u);
    if (!row.kept) continue;
    const ShapeJob& job = jobs[0];
    EXPECT_EQ(job.step, row.step);
    EXPECT_EQ(job.id, "a");
    EXPECT_EQ(job.upload_id, "up");
    EXPECT_EQ(job.look, "look1");
    EXPECT_EQ(job.making_for, (MakingFor{3, 2}));
    EXPECT_EQ(job.short_bins, std::vector<std::string>{"bin"});
    EXPECT_EQ(job.target, row.job.target);
    if (row.watched) {
      ASSERT_TRUE(job.job);
      EXPECT_EQ(job.job->job_id, *row.watched);
      EXPECT_EQ(job.job->state, "queued");
    } else {
      EXPECT_FALSE(job.job);
    }
  }
}

TEST(LiveJobs, AnEmptyIdGetsANewOne) {
  SavedShape shape;
  shape.jobs.push_back(saved(JobStep::kJob, false, "j", ""));
  shape.jobs.push_back(saved(JobStep::kJob, false, "k", ""));
  auto jobs = live_jobs(shape);
  ASSERT_EQ(jobs.size(), 2u);
  std::regex form("lj-[0-9]+-[0-9]+");
  EXPECT_TRUE(std::regex_match(jobs[0].id, form)) << jobs[0].id;
  EXPECT_NE(jobs[0].id, jobs[1].id);
}

TEST(LiveJobs, TheOlderSingleJobIsUsedOnlyWithoutAnyOther) {
  SavedShape shape;
  shape.legacy_step = JobStep::kJob;
  shape.legacy_target = target_with("old");
  shape.legacy_look = "l";
  auto jobs = live_jobs(shape);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].step, JobStep::kJob);
  EXPECT_EQ(jobs[0].target->words, "old");
  EXPECT_FALSE(jobs[0].job);
  EXPECT_FALSE(jobs[0].making_for);
  EXPECT_TRUE(jobs[0].id.starts_with("lj-"));

  shape.jobs.push_back(saved(JobStep::kJob, false, "j"));
  jobs = live_jobs(shape);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].id, "a");

  // A list whose jobs were all dropped also lets the older job through.
  shape.jobs = {saved(JobStep::kFailed, false, {})};
  EXPECT_EQ(live_jobs(shape).size(), 1u);
}

TEST(SavedShapeOf, OnlyJobsStillUnderWayAreStored) {
  Shape shape;
  for (JobStep step : {JobStep::kIdle, JobStep::kSending, JobStep::kRecording, JobStep::kJob, JobStep::kDownloading,
                       JobStep::kFailed}) {
    ShapeJob job;
    job.id = std::string(job_step_word(step));
    job.step = step;
    shape.jobs.push_back(job);
  }
  shape.jobs[3].job = Job();
  shape.jobs[3].job->job_id = "svc";
  SavedShape out = saved_shape(shape);
  std::vector<std::string> ids;
  for (const auto& job : out.jobs) ids.push_back(job.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"sending", "recording", "job", "downloading"}));
  EXPECT_EQ(out.jobs[2].job_id, "svc");
}

TEST(HairJson, AnEmptyRecordShowsAllFifteenMembers) {
  Hair hair;
  hair.min_s = 180;
  hair.max_s = 600;
  vz::core::JsonStream out(vz::core::JsonStream::Form::kCompact);
  write_hair(out, hair);
  EXPECT_EQ(std::move(out).take(),
            "{\"model\":false,\"step\":\"idle\",\"recordedS\":0.0,\"now\":false,\"upload\":null,"
            "\"job\":null,\"error\":null,\"minS\":180.0,\"maxS\":600.0,\"tiles\":[],\"sending\":"
            "null,\"adhoc\":null,\"adhocSeen\":false,\"modelSince\":null,\"lostFades\":0}");
}

}  // namespace
}  // namespace vz::app
