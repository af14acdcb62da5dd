#pragma once
// Starting a guided recording run: the recording permission check, the shot choice, a fresh run
// record; the face status and the collected frame reports the shot commands read; the thread that
// waits for the cloud job of an uploaded recording.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vz/app/state/app_state.h"
#include "vz/engine/timings.h"
#include "vz/core/error.h"

namespace vz::app {

// All of these run inside the caller's App lock and push nothing; a failure is already translated
// and leaves the state untouched.

// "onboard-err-saving-off" while the user has not allowed clips (with their voice) to be saved.
[[nodiscard]] std::expected<void, vz::core::Error> saving_clips_off(const AppState& state);
// Fails with why recording is not allowed now.
[[nodiscard]] std::expected<void, vz::core::Error> capture_blocked(const AppState& state);
// Replaces the run record with a fresh run of `shots` and switches the effect on, unchecked.
void replace_capture_run(AppState& state, OnboardRoutine routine, std::vector<std::string> shots);
// The same after capture_blocked allowed it.
[[nodiscard]] std::expected<void, vz::core::Error> install_capture_run(AppState& state, OnboardRoutine routine,
                                                                       std::vector<std::string> shots);
// The shots a guided run for `bins` records: every ordinary shot for no bins or for a user with
// nothing recorded or made yet, else the shots covering the bins.
std::vector<std::string> shots_for_run(const AppState& state, const std::vector<std::string>& bins);
// "onboard-err-running" while a guided run is on screen, recording, or the hair is recorded.
[[nodiscard]] std::expected<void, vz::core::Error> capture_running_refusal(const AppState& state);
// Starts a guided run for `bins` (refused while a run is on).
[[nodiscard]] std::expected<void, vz::core::Error> begin_capture(AppState& state, const std::vector<std::string>& bins);

struct FaceStatus {
  bool face = false;
  float yaw = 0, pitch = 0, roll = 0, size = 0, cx = 0, cy = 0, luma = 0, bg = 0;
  double lost_ms = 0;
};

// The latest report when it is at most one second old, with how long the face has been missing.
std::optional<FaceStatus> onboard_face_status(vz::engine::FrameStats& stats,
                                              vz::engine::Instant now = std::chrono::steady_clock::now());
// The page's form: {"face","yaw","pitch","roll","size","cx","cy","luma","bg","lostMs"}.
vz::core::Json face_status_json(const FaceStatus& status);

// The reports collected for the current shot; collecting stops.
std::vector<vz::engine::FrameReport> take_shot_summary(vz::engine::FrameStats& stats);
// Starts collecting afresh, with room for a long shot's reports.
void start_shot_collection(vz::engine::FrameStats& stats);

struct PollClock {
  std::function<vz::engine::Instant()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// Asks `probe` every 2 s for up to 1800 s; the first job id becomes the hair record's queued job
// unless it has one, and the state is pushed. Gives up silently.
void poll_then_push_state(const std::shared_ptr<App>& app, const std::function<std::optional<std::string>()>& probe,
                          const PollClock& clock = {});

}  // namespace vz::app

namespace vz::app {

// How a shot went, from its collected frame reports; `speed` is the run's pace factor. Values
// over the reports with a face are 0 when there are none; everything is 0 below two reports.
struct ShotSummary {
  float seconds = 0;
  std::uint64_t frames = 0;
  float face = 0, frontal = 0, yaw_lo = 0, yaw_hi = 0, pitch_lo = 0, pitch_hi = 0, turn = 0;
  float size_lo = 0, size_hi = 0, lean = 0, down = 0, lost = 0, backlight = 0, chin = 0;
};
ShotSummary summarize_shot(const std::vector<vz::engine::FrameReport>& reports, double speed);
// The page's form, keys in the order of the record.
vz::core::Json shot_summary_json(const ShotSummary& summary);

}  // namespace vz::app
