// What the hair workers share: the failed step and the record of a new hair job.
#include "vz/app/hair/hair_jobs.h"
#include "vz/app/state/worker_steps.h"

namespace vz::app {

void hair_failed(const std::shared_ptr<App>& app, const std::string& message) {
  push_or_log(app, [&message](AppState& s) {
    s.hair.step = HairStep::failed;
    s.hair.error = message;
  });
}

Job queued_hair_job(std::string job_id) {
  Job job = queued_job(std::move(job_id));
  job.can_more = true;
  return job;
}

}  // namespace vz::app
