// The report of finished calls: a batch from the call log goes to the service, and what it took
// leaves the log.
#include <exception>
#include <unordered_set>

#include "vz/app/state/app_state.h"
#include "vz/app/calls/call_report.h"
#include "vz/app/calls/calls.h"
#include "vz/core/log.h"

namespace vz::app {
namespace {

std::atomic<bool> report_running{false};

void log(const std::string& text) { vz::core::log_line(vz::core::kAppLog, text); }

void report(const AppPtr& app, const std::vector<Call>& calls) {
  if (!app || !app->backend || calls.empty()) return;
  if (!app->backend->cloud_ready()) return;
  if (auto sent = app->backend->report_calls(calls); !sent) return log("calls: " + sent.error());
  std::unordered_set<std::string> ids;
  for (const Call& call : calls) ids.insert(call.id);
  bool left = false;
  {
    auto log_guard = use_call_log(app->store.get());
    std::erase_if(log_guard->done, [&](const Call& call) { return ids.contains(call.id); });
    log_guard->save(app->store.get());
    left = !log_guard->done.empty();
  }
  if (left) {
    CallReportClock& clock = call_report_clock();
    std::lock_guard lock(clock.mutex);
    clock.last.reset();
  }
}

}  // namespace

std::atomic<bool>& call_report_running() { return report_running; }

CallReportClock& call_report_clock() {
  static CallReportClock clock;
  return clock;
}

void call_reporter(const AppPtr& app, std::vector<Call> calls) {
  try {
    report(app, calls);
  } catch (...) {
    log(vz::core::describe_exception(std::current_exception()));
  }
}

}  // namespace vz::app
