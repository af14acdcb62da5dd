#include "vz/app/state/call_services.h"

#include "vz/app/state/app_state.h"
#include "vz/core/log.h"

namespace vz::app {
namespace {

void log(const std::string& text) { vz::core::log_line(vz::core::kAppLog, text); }

}  // namespace

CallServices& call_services() {
  static CallServices services = product_call_services();
  return services;
}

bool start_flagged(CallServices& services, const RunningFlag& flag, const char* what, std::function<void()> body) {
  if (flag->exchange(true)) return false;
  const bool started = services.spawn([flag, body = std::move(body)] {
    struct Clear {
      const RunningFlag& flag;
      ~Clear() { flag->store(false); }
    } clear{flag};
    body();
  });
  if (!started) {
    flag->store(false);
    log(std::string("couldn't start ") + what);
  }
  return started;
}

void start_plain(CallServices& services, const char* what, std::function<void()> body) {
  if (!services.spawn(std::move(body))) log(std::string("couldn't start ") + what);
}

std::int64_t whole_seconds(MonoInstant since, MonoInstant now) {
  if (now <= since) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
}

}  // namespace vz::app
