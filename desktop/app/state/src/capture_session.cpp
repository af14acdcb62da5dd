#include "vz/app/state/capture_session.h"

#include <utility>

#include "vz/app/state/hair_send_start.h"
#include "vz/app/state/push.h"

namespace vz::app {

std::expected<StateSnapshot, std::string> end_capture_session(const AppPtr& app, CallServices& services,
                                                              CaptureEnd how) {
  Backend& backend = *app->backend;
  services.stop_speaking(*app);
  backend.eye_take_discard();
  services.take_shot_summary(*app);

  bool guided = false, cut = false, was_recording = false;
  {
    auto state = app->state.lock();
    if (!state) return std::unexpected(std::string(vz::core::kPoisonedLockText));
    const Onboard& o = (*state)->onboard;
    guided = o.routine == OnboardRoutine::kGuided;
    cut = o.cut;
    was_recording = o.recording;
  }
  // A recorder that stopped by itself leaves what it recorded; the session ends as a cut one.
  const bool kept = was_recording && how == CaptureEnd::kRecorderStopped;
  cut = cut || kept;
  const bool uploader_runs = !backend.recordings_dir_when_offline();
  if (was_recording) {
    backend.set_shot_active(false);  // the open recording session is not kept
    if (kept || (cut && !guided))
      backend.set_recording_mode(vz::collect::RecordingMode::kOff);  // the cut capture's recordings stay
    else if (guided)
      backend.remove_guided_recordings();
    else
      backend.remove_onboard_recordings();
  }
  if (app->state.is_poisoned()) return std::unexpected(std::string(vz::core::kPoisonedLockText));

  bool eye_run = false;
  auto pushed = push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
    Onboard& o = s.onboard;
    eye_run = o.eyes;
    o.pane = OnboardPane::kDone;
    o.recording = false;
    if (o.was_paused) {
      o.was_paused = false;
      s.enabled = false;
    }
    if (eye_run) {
      o.ended = std::exchange(o.resume_ended, std::nullopt);
      return {};
    }
    if (kept) o.cut = true;
    o.ended = OnboardEnd::kStopped;
    o.uploading = backend.has_guided_recordings();
    if (!guided) {
      o.next = cut ? o.shots.size() : 0;
      if (!(cut && uploader_runs) && s.hair.step == HairStep::kGuided) s.hair.step = HairStep::kIdle;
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
