// What the hair workers share: the failed step.
#include "vz/app/hair/hair_jobs.h"
#include "vz/app/state/worker_steps.h"

namespace vz::app {

void hair_failed(const std::shared_ptr<App>& app, const std::string& message) {
  push_or_log(app, [&message](AppState& s) {
    s.hair.step = HairStep::kFailed;
    s.hair.error = message;
  });
}

}  // namespace vz::app
