#pragma once
// An App on FakeBackend with the call handling's clocks and threads in the test's hands: time
// moves only when the test moves it, and started thread bodies are recorded by name (and run at
// once on the test's thread unless `hold_threads`).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fakes.h"
#include "vz/app/calls/call_report.h"
#include "vz/app/state/call_services.h"
#include "vz/app/calls/call_tick.h"
#include "vz/app/calls/calls.h"
#include "vz/app/state/push.h"
#include "vz/app/state/store.h"
#include "vz/test/temp_dir.h"
#include "vz/app/devices/call_codec.h"
#include "vz/app/pictures/describer.h"
#include "vz/app/state/face_status.h"

namespace vz::app::test {

struct CallRig {
  CallRig() {
    // Each rig lives in its own stretch of uptime, so process-wide throttles of an earlier rig
    // never reach into this one.
    static int rigs = 0;
    now = MonoInstant{} + std::chrono::hours(1000) * ++rigs;
    call_log().store.reset();
    StoreOptions options;
    options.quiet_period = std::chrono::hours(1);  // only flush() writes
    app->backend = backend;
    app->store = Store::create(dir.path(), options);
    app->shell = shell;
    app->frame_stats = std::make_shared<FrameStats>();
    {
      AppState loaded = load_app(dir.path(), dir.path(), *backend, false, LoadEnv{});
      auto state = app->state.lock();
      **state = std::move(loaded);
    }
    services.monotonic = [this] { return now; };
    services.wall = [this] { return std::optional<std::chrono::nanoseconds>(wall); };
    services.sleep = [this](std::chrono::nanoseconds d) { advance(d); };
    services.spawn = [this](std::function<void()> body) {
      if (!can_spawn) return false;
      if (hold_threads)
        held.push_back(std::move(body));
      else
        body();
      return true;
    };
    services.microphone_in_use_elsewhere = [this] {
      started.push_back("microphone_in_use_elsewhere");
      return mic_elsewhere;
    };
    services.start_account_thread = record("start_account_thread");
    services.stop_speaking = [this](App&) { started.push_back("stop_speaking"); };
    services.face_status = [this](App&) { return face; };
    services.lost_fades = [this](App&) { return lost_fades; };
    services.take_shot_summary = [this](App&) { started.push_back("take_shot_summary"); };
    services.eye_status = [this](App&) { return eyes; };
    services.refresh_eye_model = [this](App&) { started.push_back("refresh_eye_model"); };
    services.eye_train_if_needed = [this](App&, std::function<bool()> busy) {
      started.push_back("eye_train_if_needed");
      eye_busy = std::move(busy);
    };
    services.hair_model_loader = record("hair_model_loader");
    services.hair_job_check = [this](const AppPtr&, bool sendable, bool pane_done) {
      started.push_back(std::string("hair_job_check ") + (sendable ? "sendable" : "-") + (pane_done ? " done" : " -"));
    };
    services.hair_job_thread = [this](const AppPtr&, std::optional<std::string>) {
      started.push_back("hair_job_thread");
    };
    services.check_hair_model = record("check_hair_model");
    services.hair_adhoc_check = record("hair_adhoc_check");
    services.hair_send_thread = record("hair_send_thread");
    services.call_reporter = [this](const AppPtr& a, std::vector<Call> calls) {
      started.push_back("call_reporter " + std::to_string(calls.size()));
      if (run_reporter) call_reporter(a, std::move(calls));
    };
    services.face_model_check = record("face_model_check");
    services.look_job_retry = [this](const AppPtr&, std::string id, bool after_hold) {
      started.push_back("look_job_retry " + id + (after_hold ? " held" : ""));
    };
    services.look_job_thread = [this](const AppPtr&, std::string id) { started.push_back("look_job_thread " + id); };
    services.hair_request_thread = [this](const AppPtr&, std::uint8_t step) {
      started.push_back("hair_request_thread " + std::to_string(step));
    };
    services.look_deletion_pass = record("look_deletion_pass");
  }
  ~CallRig() { call_log().store.reset(); }

  std::function<void(const AppPtr&)> record(std::string name) {
    return [this, name](const AppPtr&) { started.push_back(name); };
  }
  void advance(std::chrono::nanoseconds d) {
    now += d;
    wall += d;
  }
  // One tick `dt` seconds after the previous one.
  void tick(double dt, bool seen, vz::engine::CameraStatus::Kind kind = vz::engine::CameraStatus::Kind::kRunning) {
    advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(dt)));
    call_tick(app, tracking, vz::engine::CameraStatus{kind, {}}, seen, dt, services);
  }
  void change(const std::function<void(AppState&)>& edit) {
    auto state = app->state.lock();
    edit(**state);
  }
  AppState state() {
    auto state = app->state.lock();
    return **state;
  }
  std::size_t events() {
    std::lock_guard lock(shell->mutex);
    return shell->events.size();
  }
  CallStore log() {
    auto guard = use_call_log(app->store.get());
    return *guard;
  }
  std::vector<std::string> take_started() { return std::exchange(started, {}); }
  std::size_t count(const std::string& name) { return std::ranges::count(started, name); }
  std::vector<vz::collect::RecordingMode> modes() {
    std::lock_guard lock(backend->mutex);
    return backend->recording_modes;
  }

  vz::test::TempDir dir;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<App> app = std::make_shared<App>();
  MonoInstant now{};
  std::chrono::nanoseconds wall = std::chrono::seconds(1'700'000'000);
  CallServices services;
  CallTrackingState tracking;
  std::vector<std::string> started;
  std::vector<std::function<void()>> held;
  bool hold_threads = false;
  bool can_spawn = true;
  bool run_reporter = false;
  bool mic_elsewhere = false;
  std::optional<FaceReading> face;
  std::uint32_t lost_fades = 0;
  std::optional<Eyes> eyes;
  std::function<bool()> eye_busy;
};

}  // namespace vz::app::test
