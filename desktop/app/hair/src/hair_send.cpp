// The hair send thread: the hair recording's upload, mirrored into the hair record while it lasts,
// and the hair job the service starts for it.
#include <exception>

#include "vz/app/hair/hair_jobs.h"
#include "vz/app/state/language.h"
#include "vz/app/state/push.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"

namespace vz::app {
namespace {

using Change = std::expected<void, std::string>;

void log(const std::string& text) { vz::core::log_line(vz::core::kAppLog, text); }

void send(const std::shared_ptr<App>& app) {
  const std::shared_ptr<Backend> backend = app->backend;
  if (!backend) return;
  auto answer = backend->hair_current(
      [&app](const std::optional<std::string>& text, float fraction) { hair_upload_progress(app, text, fraction); });
  if (!answer) {
    const std::string why = recognise_cloud_sentence(answer.error());
    return hair_failed(app, vz::core::ts("hair-not-sent", {{"why", why}}));
  }
  const std::string& job_id = *answer;
  auto pushed = push_state(app, [&job_id](AppState& s) -> Change {
    Hair& hair = s.hair;
    hair.step = HairStep::kJob;
    hair.upload.reset();
    hair.error.reset();
    hair.sending.reset();
    if (!hair.job || hair.job->job_id != job_id) hair.job = queued_hair_job(job_id);
    return {};
  });
  if (!pushed) log(pushed.error());
}

}  // namespace

void hair_upload_progress(const std::shared_ptr<App>& app, const std::optional<std::string>& text, float fraction) {
  auto pushed = push_state(app, [&](AppState& s) -> Change {
    s.hair.upload = fraction;
    s.hair.error = text;
    return {};
  });
  if (!pushed) log(pushed.error());
}

void hair_send_thread(const std::shared_ptr<App>& app) {
  try {
    send(app);
  } catch (...) {
    log(vz::core::describe_exception(std::current_exception()));
  }
}

}  // namespace vz::app
