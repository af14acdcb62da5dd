#include "vz/app/calls/call_watcher.h"

#include <algorithm>
#include <unordered_set>

#include "vz/app/state/app_state.h"
#include "vz/app/calls/hair_startup.h"
#include "vz/app/state/push.h"

namespace vz::app {
namespace {

using namespace std::chrono_literals;
using Change = std::expected<void, std::string>;
using CameraKind = vz::engine::CameraStatus::Kind;

constexpr auto kTickEvery = 500ms;

// Whether the virtual camera exists; unknown while the engine has not run (it then reports no
// stages and a status that is still starting or its start failure).
std::optional<bool> vcam_available(const vz::engine::EngineHealth& status) {
  if (status.vcam_connected) return true;
  const CameraKind kind = status.camera_status.kind;
  if (status.stages.empty() && (kind == CameraKind::kStarting || kind == CameraKind::kFailed)) return std::nullopt;
  return false;
}

void refresh_output(const AppPtr& app, const vz::engine::EngineHealth& status, bool microphone_elsewhere,
                    const std::optional<std::vector<vz::engine::Camera>>& cameras) {
  const CameraKind kind = status.camera_status.kind;
  std::optional<std::string> message;
  if (status.camera_status.kind == CameraKind::kFailed) message = status.camera_status.message;
  const std::optional<bool> available = vcam_available(status);
  const std::string name = output_name(status);
  {
    auto state = app->state.lock();
    if (!state) return;
    const AppState& s = **state;
    if (s.status == kind && s.status_message == message && s.output.available == available &&
        s.output.in_use == status.vcam_in_use && s.output.on_call == microphone_elsewhere &&
        !(cameras && cameras_differ(*cameras, s.cameras)) && s.output.name == name) {
      return;
    }
  }
  (void)push_state(app, [&](AppState& s) -> Change {
    s.status = kind;
    s.status_message = message;
    s.output.available = available;
    s.output.in_use = status.vcam_in_use;
    s.output.on_call = microphone_elsewhere;
    s.output.name = name;
    if (cameras) s.cameras = *cameras;
    return {};
  });
}

// Steps 1 and 2 of a look job ask again on the retry schedule; step 3 checks the running job.
void look_jobs(const AppPtr& app, WatcherState& w, CallServices& services, MonoInstant now) {
  std::vector<std::pair<std::string, JobStep>> jobs;
  bool hold = false;
  {
    auto state = app->state.lock();
    if (!state) return;
    const AppState& s = **state;
    for (const ShapeJob& job : s.shape.jobs) jobs.emplace_back(job.id, job.step);
    hold = s.onboard.pane != OnboardPane::kDone || s.onboard.recording || app->backend->has_guided_recordings();
  }
  std::unordered_set<std::string> ids;
  for (const auto& [id, step] : jobs) ids.insert(id);
  std::erase_if(w.look_jobs, [&](const auto& entry) { return !ids.contains(entry.first); });

  for (const auto& [id, job_step] : jobs) {
    JobTimer& timer = w.look_jobs[id];
    const auto step = static_cast<std::uint8_t>(job_step);
    if (step != timer.step) {
      timer.step = step;
      timer.retries = 0;
      timer.last_attempt.reset();
    }
    std::int64_t interval = 0;
    bool counted = false;
    if (job_step == JobStep::kSending) {
      interval = 0;
    } else if (job_step == JobStep::kRecording) {
      if (hold) {
        timer.held = true;
        continue;
      }
      if (timer.held && timer.retries != 0) {
        timer.retries = 0;
        timer.last_attempt.reset();
      }
      interval = retry_interval_s(timer.retries);
      counted = true;
    } else if (job_step == JobStep::kJob) {
      interval = 3;
    } else {
      continue;
    }
    if (timer.last_attempt && whole_seconds(*timer.last_attempt, now) < interval) continue;
    timer.last_attempt = now;
    if (counted) ++timer.retries;
    const bool after_hold = timer.held;
    timer.held = false;
    if (job_step == JobStep::kJob) {
      start_flagged(services, timer.running, "look_job_thread",
                    [app, id, body = services.look_job_thread] { body(app, id); });
    } else {
      start_flagged(services, timer.running, "look_job_retry",
                    [app, id, after_hold, body = services.look_job_retry] { body(app, id, after_hold); });
    }
  }
}

void hair_redo(const AppPtr& app, WatcherState& w, CallServices& services, MonoInstant now) {
  RedoStep redo_step = RedoStep::kIdle;
  bool hold = false;
  {
    auto state = app->state.lock();
    if (!state) return;
    const AppState& s = **state;
    redo_step = s.redo.step;
    hold = s.onboard.pane != OnboardPane::kDone || s.onboard.recording || app->backend->has_guided_recordings();
  }
  const auto step = static_cast<std::uint8_t>(redo_step);
  if (step != w.redo.step) w.redo.retries = 0;
  w.redo.step = step;
  std::int64_t interval = 0;
  if (redo_step == RedoStep::kAsking)
    interval = 0;
  else if (redo_step == RedoStep::kRecording)
    interval = retry_interval_s(w.redo.retries);
  else
    return;
  if (w.redo.last_attempt && whole_seconds(*w.redo.last_attempt, now) < interval) return;
  if (redo_step == RedoStep::kRecording && hold) return;
  w.redo.last_attempt = now;
  if (redo_step == RedoStep::kRecording) ++w.redo.retries;
  start_flagged(services, w.redo.running, "hair_request_thread",
                [app, step, body = services.hair_request_thread] { body(app, step); });
}

}  // namespace

std::string output_name(const vz::engine::EngineHealth& status) { return status.vcam_found.value_or("Vesmor Camera"); }

bool cameras_differ(const std::vector<vz::engine::Camera>& a, const std::vector<vz::engine::Camera>& b) {
  return a != b;
}

std::int64_t retry_interval_s(std::uint32_t retries) {
  return std::min<std::int64_t>(20LL << std::min<std::uint32_t>(retries, 4), 300);
}

void watcher_start(const AppPtr& app, WatcherState& w, CallServices& services) {
  if (app->backend->cloud_ready()) services.start_account_thread(app);
  w.tracking = CallTrackingState{};
  hair_startup(app, w.tracking, services);
  w.look_jobs.clear();
  w.redo = JobTimer{};
  start_plain(services, "face_model_check", [app, body = services.face_model_check] { body(app); });
  w.last = services.monotonic();
}

void watcher_tick(const AppPtr& app, WatcherState& w, CallServices& services) {
  services.sleep(kTickEvery);
  const MonoInstant now = services.monotonic();
  const double dt = now > w.last ? std::chrono::duration<double>(now - w.last).count() : 0.0;
  w.last = services.monotonic();  // the next dt also covers this tick's work

  const vz::engine::EngineHealth status = app->backend->health();
  if (auto slot = app->engine_status.lock()) **slot = status;
  ++w.n;
  std::optional<std::vector<vz::engine::Camera>> cameras;
  if (w.n % 10 == 1) cameras = app->backend->cameras();
  if (w.n % 4 == 1) w.microphone_elsewhere = services.microphone_in_use_elsewhere();
  refresh_output(app, status, w.microphone_elsewhere, cameras);

  call_tick(app, w.tracking, status.camera_status, status.vcam_in_use, dt, services);
  if (w.n % 60 == 7) services.look_deletion_pass(app);
  look_jobs(app, w, services, now);
  hair_redo(app, w, services, now);
}

void call_watcher(const AppPtr& app, CallServices& services) {
  WatcherState watcher;
  watcher_start(app, watcher, services);
  for (;;) watcher_tick(app, watcher, services);
}

void run_call_watcher(const AppPtr& app) {
  if (!app || !app->backend) return;
  call_watcher(app);
}

}  // namespace vz::app
