// What the hair workers share: the failed step and the record of a new hair job.
#include "vz/app/hair_jobs.h"
#include "vz/app/push.h"
#include "vz/core/log.h"

namespace vz::app {

void hair_failed(const std::shared_ptr<App>& app, const std::string& message) {
  auto pushed = push_state(app, [&message](AppState& s) -> std::expected<void, std::string> {
    s.hair.step = HairStep::failed;
    s.hair.error = message;
    return {};
  });
  if (!pushed) vz::core::log_line(vz::core::kAppLog, pushed.error());
}

Job queued_hair_job(std::string job_id) {
  Job job = queued_job(std::move(job_id));
  job.can_more = true;
  return job;
}

}  // namespace vz::app
