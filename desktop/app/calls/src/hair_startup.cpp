#include "vz/app/calls/hair_startup.h"

#include "vz/app/calls/call_tick.h"
#include "vz/app/state/push.h"
#include "vz/core/log.h"

namespace vz::app {
namespace {

using Change = std::expected<void, std::string>;

// Closes the capture pane: recording off, and the effects off again when the capture had
// switched them on. `next` also moves the shot index.
void close_capture_pane(const AppPtr& app, std::optional<std::uint64_t> next = std::nullopt) {
  (void)push_state(app, [&](AppState& s) -> Change {
    s.onboard.pane = OnboardPane::kDone;
    s.onboard.recording = false;
    if (s.onboard.was_paused) {
      s.onboard.was_paused = false;
      s.enabled = false;
    }
    if (next) s.onboard.next = *next;
    return {};
  });
}

}  // namespace

void hair_startup(const AppPtr& app, CallTrackingState& tracking, CallServices& services) {
  Backend& backend = *app->backend;
  start_plain(services, "hair_model_loader", [app, body = services.hair_model_loader] { body(app); });
  tracking.last_hair_model_check = services.monotonic();

  bool open_with_shots_left = false, pane_done = false, guided = false, cut = false;
  std::uint64_t next = 0, shots = 0;
  {
    auto state = app->state.lock();
    if (!state) return;
    const Onboard& o = (*state)->onboard;
    shots = o.shots.size();
    next = o.next;
    open_with_shots_left = o.pane == OnboardPane::kCapture && o.next < shots;
    pane_done = o.pane == OnboardPane::kDone;
    guided = o.routine == OnboardRoutine::kGuided;
    cut = o.cut;
  }
  if (open_with_shots_left) {
    if (guided && next > 0) {
      close_capture_pane(app);
    } else if (!guided && cut) {
      pane_done = true;
      close_capture_pane(app, shots);
    } else if (!guided) {
      backend.remove_onboard_recordings();
      (void)push_state(app, [](AppState& s) -> Change {
        s.onboard.next = 0;  // the first-time routine starts again at its first shot
        return {};
      });
    }
  }
  bool all_done = false;
  {
    auto state = app->state.lock();
    if (!state) return;
    const Onboard& o = (*state)->onboard;
    all_done = o.cut && o.next >= o.shots.size();
  }
  const bool sendable = !guided && (pane_done ? all_done : true);
  const bool present = backend.has_onboard_recordings();
  if (present && sendable) {
    if (pane_done && !backend.recordings_dir_when_offline()) send_call_recording(app, services);
  } else if (present) {
    HairStep step = HairStep::kIdle;
    double recorded = 0;
    {
      auto state = app->state.lock();
      if (!state) return;
      step = (*state)->hair.step;
      recorded = (*state)->hair.recorded_s;
    }
    if (recorded >= 180.0 && step == HairStep::kNextCall) {
      send_call_recording(app, services);
    } else {
      backend.remove_onboard_recordings();
      (void)push_state(app, [](AppState& s) -> Change {
        s.hair.recorded_s = 0;
        return {};
      });
    }
  }
  start_flagged(services, tracking.running, "hair_job_check",
                [app, body = services.hair_job_check, sendable, pane_done] { body(app, sendable, pane_done); });
}

}  // namespace vz::app
