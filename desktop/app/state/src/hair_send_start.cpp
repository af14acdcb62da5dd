#include "vz/app/state/hair_send_start.h"

#include "vz/app/state/push.h"
#include "vz/core/log.h"

namespace vz::app {
namespace {

using Change = std::expected<void, std::string>;

}  // namespace

std::atomic<bool>& hair_send_running() {
  static std::atomic<bool> running{false};
  return running;
}

void send_call_recording(const AppPtr& app, CallServices& services) {
  auto pushed = push_state(app, [](AppState& s) -> Change {
    s.hair.step = HairStep::kUploading;
    s.hair.upload = 0.0f;
    s.hair.error.reset();
    return {};
  });
  if (!pushed && pushed.error() == vz::core::kPoisonedLockText) {
    vz::core::log_line(vz::core::kAppLog, pushed.error());
  }
  // Two uploads of the same recording must not overlap: a send that still runs takes this one.
  if (hair_send_running().exchange(true)) return;
  const bool started = services.spawn([app, body = services.hair_send_thread] {
    struct Clear {
      ~Clear() { hair_send_running().store(false); }
    } clear;
    body(app);
  });
  if (!started) {
    hair_send_running().store(false);
    vz::core::log_line(vz::core::kAppLog, "couldn't start hair_send_thread");
  }
}

}  // namespace vz::app
