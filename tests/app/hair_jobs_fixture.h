#pragma once
// The look-job fixture with the hair record at hand: scripted hair-job answers, the backend's
// call names in order, and the installed models as files in the data folder's model stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "look_jobs_fixture.h"
#include "vz/app/hair/hair_jobs.h"
#include "vz/app/state/push.h"

namespace vz::app::test {

struct HairJobsFixture : LookJobsFixture {
  void SetUp() override {
    LookJobsFixture::SetUp();
    set_shape_model_roots({dir.path() / "models", dir.path() / "look_models"});
  }
  void TearDown() override {
    set_shape_model_roots({});
    LookJobsFixture::TearDown();
  }

  void answer_job(vz::collect::JobLookup answer) {
    std::lock_guard lock(backend->mutex);
    backend->hair_scripts.current_job = [answer] { return answer; };
  }
  void hair(HairStep step, std::optional<Job> job = std::nullopt) {
    edit([&](AppState& s) {
      s.hair.step = step;
      s.hair.job = std::move(job);
    });
  }
  // The names of the backend calls made since the last call of this.
  std::vector<std::string> calls() {
    std::lock_guard lock(backend->mutex);
    std::vector<std::string> names;
    for (std::size_t i = seen_; i < backend->log.size(); ++i) names.push_back(backend->log[i].name);
    seen_ = backend->log.size();
    return names;
  }
  // A model file inside a store, unique to this test (load_look_model remembers paths process-wide).
  fs::path model_file(const std::string& store, const std::string& name) {
    const fs::path path = dir.path() / store / name / "student.onnx";
    fs::create_directories(path.parent_path());
    vz::test::write_text(path, "model");
    return path;
  }
  static Job job_of(std::string id, std::string state) {
    Job job;
    job.job_id = std::move(id);
    job.state = std::move(state);
    return job;
  }
  std::optional<std::string> live() {
    auto held = app()->hair_check_text.lock();
    return **held;
  }

 private:
  std::size_t seen_ = 0;
};

}  // namespace vz::app::test
