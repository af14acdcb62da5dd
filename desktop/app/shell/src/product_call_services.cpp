#include <system_error>
#include <thread>

#include "vz/app/account/account_thread.h"
#include "vz/app/calls/call_report.h"
#include "vz/app/calls/face_reading.h"
#include "vz/app/devices/voice_services.h"
#include "vz/app/hair/hair_jobs.h"
#include "vz/app/looks/look_jobs.h"
#include "vz/app/onboard/cue_voice.h"
#include "vz/app/state/app_state.h"
#include "vz/app/state/call_services.h"
#include "vz/core/thread.h"

namespace vz::app {

CallServices product_call_services() {
  CallServices s;
  s.monotonic = [] { return std::chrono::steady_clock::now(); };
  s.wall = []() -> std::optional<std::chrono::nanoseconds> {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since);
  };
  s.sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };  // resumes after signals
  s.spawn = [](std::function<void()> body) {
    try {
      vz::core::start_detached_thread("vz-call-work", std::move(body));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
  s.microphone_in_use_elsewhere = [] { return audio_input_devices(); };
  s.start_account_thread = [](const AppPtr& app) { start_account_thread(app); };
  s.stop_speaking = [](App& app) {
    if (app.cue_voice) app.cue_voice->stop_speaking();
  };
  s.face_status = [](App& app) { return onboard_face_status(app); };
  s.lost_fades = [](App& app) { return onboard_lost_fades(app); };
  s.take_shot_summary = [](App& app) { take_shot_summary(app); };
  s.eye_status = [](App& app) -> std::optional<Eyes> {
    if (!app.backend) return std::nullopt;
    return app.backend->eye_status();
  };
  s.refresh_eye_model = [](App& app) {
    if (app.backend) app.backend->refresh_eye_model();
  };
  s.eye_train_if_needed = [](App& app, std::function<bool()> busy) {
    if (app.backend) app.backend->eye_train_if_needed(std::move(busy));
  };
  s.hair_model_loader = [](const AppPtr& app) { load_hair_model(app); };
  // The start-up's two flags hold the step back: a recording that may still be sent keeps it.
  s.hair_job_check = [](const AppPtr& app, bool sendable, bool pane_done) {
    hair_request_thread(app, app->backend, sendable, pane_done);
  };
  s.hair_job_thread = [](const AppPtr& app, std::optional<std::string> live) { hair_job_thread(app, std::move(live)); };
  s.check_hair_model = [](const AppPtr& app) { check_hair_model(app); };
  s.hair_adhoc_check = [](const AppPtr& app) {
    std::uint32_t lost_fades = 0;
    if (auto state = app->state.lock()) lost_fades = (*state)->hair.lost_fades;
    check_adhoc(app, lost_fades);
  };
  s.hair_send_thread = [](const AppPtr& app) { hair_send_thread(app); };
  s.call_reporter = [](const AppPtr& app, std::vector<Call> calls) { call_reporter(app, std::move(calls)); };
  s.face_model_check = [](const AppPtr& app) { check_face_model(app); };
  s.look_job_retry = [](const AppPtr& app, std::string id, bool held) { look_job_retry(app, std::move(id), held); };
  s.look_job_thread = [](const AppPtr& app, std::string id) { look_job_thread(app, std::move(id)); };
  s.hair_request_thread = [](const AppPtr& app, std::uint8_t step) {
    hair_redo_thread(app, static_cast<RedoStep>(step));
  };
  s.look_deletion_pass = [](const AppPtr& app) { look_deletion_pass(app); };
  return s;
}

}  // namespace vz::app
