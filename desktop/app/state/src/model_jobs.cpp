#include "vz/app/state/model_jobs.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "vz/app/state/looks.h"
#include "vz/app/state/shape_loader.h"

namespace vz::app {
namespace fs = std::filesystem;

namespace {

std::mutex timers_mutex;
LookTimers timers;

}  // namespace

void set_look_timers(LookTimers replacement) {
  std::lock_guard lock(timers_mutex);
  timers = std::move(replacement);
}

void look_sleep(std::chrono::milliseconds wait) {
  std::function<void(std::chrono::milliseconds)> sleep;
  {
    std::lock_guard lock(timers_mutex);
    sleep = timers.sleep;
  }
  if (sleep) return sleep(wait);
  std::this_thread::sleep_for(wait);  // resumes after a signal for the rest of the time
}

std::optional<std::uint64_t> look_unix_now() {
  std::function<std::optional<std::uint64_t>()> now;
  {
    std::lock_guard lock(timers_mutex);
    now = timers.unix_now;
  }
  if (now) return now();
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  if (s < 0) return std::nullopt;
  return static_cast<std::uint64_t>(s);
}

std::expected<void, vz::core::Error> load_look_model(Backend& backend, const fs::path& model) {
  return shape_model_loader().load_now(backend, model);
}

Job app_job(const vz::collect::JobStatus& status) {
  Job job;
  job.job_id = status.job_id;
  job.state = status.state;
  job.progress = status.progress;
  job.eta_s = status.eta_s;
  job.message = status.message;
  job.references = status.references;
  job.round = status.round;
  job.can_more = status.can_more;
  return job;
}

void set_look_model_values(AppState& s, const std::string& look, const std::string& model) {
  const vz::core::Json amount = 100;
  const vz::core::Json name = model;
  if (s.look_id == look) {
    const auto* has_amount = s.values.find("face.shape.amount");
    const auto* has_model = s.values.find("face.shape.model");
    if (has_amount && has_model && *has_amount == amount && has_amount->is_number_integer() && *has_model == name) {
      return;
    }
    push_undo(s.history, s.values);
    s.values.set("face.shape.amount", amount);
    s.values.set("face.shape.model", name);
    return;
  }
  auto it = std::find_if(s.looks.begin(), s.looks.end(), [&](const Look& l) { return l.id == look; });
  if (it == s.looks.end()) return;
  it->values.set("face.shape.amount", amount);
  it->values.set("face.shape.model", name);
}

}  // namespace vz::app
