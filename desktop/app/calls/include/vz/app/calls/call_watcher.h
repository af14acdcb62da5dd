#pragma once
// The call watcher: the app's housekeeping loop, every 500 ms for the life of the process on one
// unnamed detached thread. Each tick refreshes what the page shows of the engine and the virtual
// camera, runs the call tick, and starts the look-job and hair-redo threads on their schedules.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vz/app/state/call_services.h"
#include "vz/app/calls/call_tick.h"
#include "vz/engine/timings.h"

namespace vz::app {

// Retry timer of one look job or of the hair redo request.
struct JobTimer {
  std::optional<MonoInstant> last_attempt;
  std::uint32_t retries = 0;
  bool held = false;
  std::uint8_t step = 0;
  RunningFlag running = std::make_shared<std::atomic<bool>>(false);
};

// What the watcher keeps between its ticks.
struct WatcherState {
  std::uint64_t n = 0;
  bool microphone_elsewhere = false;
  CallTrackingState tracking;
  std::unordered_map<std::string, JobTimer> look_jobs;
  JobTimer redo;
  MonoInstant last{};
};

// The thread entry the setup step starts; never returns.
void run_call_watcher(const AppPtr& app);
// Start steps, then ticks forever.
[[noreturn]] void call_watcher(const AppPtr& app, CallServices& services = call_services());
// The start steps: the account thread, the hair start-up, the face-model check.
void watcher_start(const AppPtr& app, WatcherState& watcher, CallServices& services);
// One tick, sleep included.
void watcher_tick(const AppPtr& app, WatcherState& watcher, CallServices& services);

// The virtual camera's name in the status, "Vesmor Camera" without one.
std::string output_name(const vz::engine::EngineHealth& status);
bool cameras_differ(const std::vector<vz::engine::Camera>& a, const std::vector<vz::engine::Camera>& b);
// Seconds before a step-2 job or redo request is asked again: 20, 40, 80, 160, then 300.
std::int64_t retry_interval_s(std::uint32_t retries);

}  // namespace vz::app
