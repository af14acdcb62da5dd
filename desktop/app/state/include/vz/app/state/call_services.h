#pragma once
// What the call watcher, the call tick and the hair start-up use from outside: the clocks, the
// sleeper, the starting of detached threads, and the bodies of the threads they start. The
// process has one set, the product's; tests replace members before anything runs.
//
// Every started body that guards against overlap with a running flag gets the flag cleared by
// the thread that runs it, after the body returns (or throws), so bodies never clear it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vz/app/state/app_state.h"
#include "vz/app/state/face_status.h"
#include "vz/collect/cloud/backend.h"

namespace vz::app {

using MonoInstant = std::chrono::steady_clock::time_point;
using RunningFlag = std::shared_ptr<std::atomic<bool>>;
using AppPtr = std::shared_ptr<App>;

struct CallServices {
  // The uptime clock, the wall clock as time since 1970 (none: unreadable), a sleep.
  std::function<MonoInstant()> monotonic;
  std::function<std::optional<std::chrono::nanoseconds>()> wall;
  std::function<void(std::chrono::nanoseconds)> sleep;
  // Runs `body` on a new detached thread (default stack); false when no thread could be made.
  std::function<bool(std::function<void()> body)> spawn;

  // The microphone: whether another program captures it.
  std::function<bool()> microphone_in_use_elsewhere;
  std::function<void(const AppPtr&)> start_account_thread;
  // The guided recording's cue player and its face reading.
  std::function<void(App&)> stop_speaking;
  std::function<std::optional<FaceReading>(App&)> face_status;
  std::function<std::uint32_t(App&)> lost_fades;
  std::function<void(App&)> take_shot_summary;
  // The personal eye model: its status (none: no news), reloading it, training it when needed
  // (the busy test answers whether a call is in progress).
  std::function<std::optional<Eyes>(App&)> eye_status;
  std::function<void(App&)> refresh_eye_model;
  std::function<void(App&, std::function<bool()> busy)> eye_train_if_needed;

  // Thread bodies.
  std::function<void(const AppPtr&)> hair_model_loader;
  std::function<void(const AppPtr&, bool sendable, bool pane_done)> hair_job_check;
  std::function<void(const AppPtr&, std::optional<std::string> check_text)> hair_job_thread;
  std::function<void(const AppPtr&)> check_hair_model;
  std::function<void(const AppPtr&)> hair_adhoc_check;
  std::function<void(const AppPtr&)> hair_send_thread;
  std::function<void(const AppPtr&, std::vector<vz::collect::Call> calls)> call_reporter;
  std::function<void(const AppPtr&)> face_model_check;
  std::function<void(const AppPtr&, std::string id, bool after_hold)> look_job_retry;
  std::function<void(const AppPtr&, std::string id)> look_job_thread;
  std::function<void(const AppPtr&, std::uint8_t step)> hair_request_thread;
  std::function<void(const AppPtr&)> look_deletion_pass;
};

// The product's set. It names every feature's thread bodies, so the shell makes it
// (shell/src/product_call_services.cpp).
CallServices product_call_services();
// The set in use; product_call_services() until a test replaces it.
CallServices& call_services();

// Starts `body` through services.spawn with `flag` set by exchange: nothing when the flag was
// already set; the flag is cleared when the body ends (or when no thread could be made, with one
// log line naming `what`). True when a thread was started.
bool start_flagged(CallServices& services, const RunningFlag& flag, const char* what, std::function<void()> body);
// Starts `body` without a flag; a thread that can't be made is logged.
void start_plain(CallServices& services, const char* what, std::function<void()> body);

// Whole seconds from `since` to `now`; an instant in the future counts as 0.
std::int64_t whole_seconds(MonoInstant since, MonoInstant now);

}  // namespace vz::app
