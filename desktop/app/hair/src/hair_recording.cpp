// The steps the hair recording commands share: the wanted recording of what a job is short of,
// the guided hair run, and the onboarding run reset for a recording outside the capture pane.
#include <algorithm>

#include "vz/app/state/capture.h"
#include "vz/app/hair/hair_jobs.h"
#include "vz/app/state/shots.h"

namespace vz::app {

std::expected<WantedCapture, std::string> begin_wanted_capture(AppState& state) {
  const bool wanted =
      state.redo.step == RedoStep::kRecording ||
      std::ranges::any_of(state.shape.jobs, [](const ShapeJob& job) { return job.step == JobStep::kRecording; });
  if (!wanted) return WantedCapture::kNotWanted;
  const std::vector<std::string> bins = state.onboard.bins;
  if (auto refused = begin_capture(state, bins); !refused) return std::unexpected(refused.error().message);
  return WantedCapture::kStarted;
}

std::expected<void, vz::core::Error> start_guided_hair_run(AppState& state) {
  if (auto blocked = capture_blocked(state); !blocked) return blocked;
  state.hair.step = HairStep::kIdle;
  state.hair.job.reset();
  state.hair.error.reset();
  return install_capture_run(state, OnboardRoutine::kOnboard, all_shot_names());
}

void reset_onboard_run(AppState& state) {
  Onboard run;
  run.shots = all_shot_names();
  run.bins = state.onboard.bins;
  run.recorded = state.onboard.recorded;
  run.next = 0;
  run.speed = 1.0;
  run.pane = OnboardPane::kDone;
  run.routine = OnboardRoutine::kOnboard;
  state.onboard = std::move(run);
}

}  // namespace vz::app
