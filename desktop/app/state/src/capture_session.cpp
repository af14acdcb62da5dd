#include "vz/app/state/capture_session.h"

#include <utility>

#include "vz/app/state/hair_send_start.h"
#include "vz/app/state/push.h"

namespace vz::app {

std::expected<StateSnapshot, std::string> end_capture_session(const AppPtr& app, CallServices& services) {
  Backend& backend = *app->backend;
  services.stop_speaking(*app);
  backend.eye_take_discard();
  services.take_shot_summary(*app);

  bool guided = false, cut = false, was_recording = false;
  {
    auto state = app->state.lock();
    if (!state) return std::unexpected(std::string(vz::core::kPoisonedLockText));
    const Onboard& o = (*state)->onboard;
    guided = o.routine == OnboardRoutine::guided;
    cut = o.cut;
    was_recording = o.recording;
  }
  const bool uploader_runs = !backend.recordings_dir_when_offline();
  if (was_recording) {
    backend.set_shot_active(false);  // the open recording session is not kept
    if (guided)
      backend.remove_guided_recordings();
    else if (cut)
      backend.set_recording_mode(255);  // the cut capture's recordings stay
    else
      backend.remove_onboard_recordings();
  }
  if (app->state.is_poisoned()) return std::unexpected(std::string(vz::core::kPoisonedLockText));

  bool eye_run = false;
  auto pushed = push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
    Onboard& o = s.onboard;
    eye_run = o.eyes;
    o.pane = OnboardPane::done;
    o.recording = false;
    if (o.was_paused) {
      o.was_paused = false;
      s.enabled = false;
    }
    if (eye_run) {
      o.ended = std::exchange(o.resume_ended, std::nullopt);
      return {};
    }
    o.ended = OnboardEnd::stopped;
    o.uploading = backend.has_guided_recordings();
    if (!guided) {
      o.next = cut ? o.shots.size() : 0;
      if (!(cut && uploader_runs) && s.hair.step == HairStep::guided) s.hair.step = HairStep::idle;
    }
    return {};
  });
  if (!pushed) return std::unexpected(pushed.error());
  StateSnapshot shown;
  {
    auto state = app->state.lock();
    if (!state) return std::unexpected(std::string(vz::core::kPoisonedLockText));
    shown = snapshot(**state);
  }
  if (!eye_run && uploader_runs && !guided && cut && was_recording) send_call_recording(app, services);
  return shown;
}

}  // namespace vz::app
