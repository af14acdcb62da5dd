#pragma once
// The hair-model jobs: the checks that follow the service's hair job and load its model, the
// requests to make it (again), the upload of a finished hair recording, the hair recording
// commands' shared steps, and two small timed workers beside them (the call report lives in
// call_services.h, the local voice completion here).
//
// No worker holds the App lock across a cloud call, a sleep, a model load or a notification.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "vz/app/app_state.h"

namespace vz::app {

// ---- shared by the hair workers ------------------------------------------------------------

// The hair step becomes failed with `message` as its error; the push step runs (its failure is
// logged).
void hair_failed(const std::shared_ptr<App>& app, const std::string& message);
// A hair job the service has just started: "queued", nothing known yet, more references allowed.
Job queued_hair_job(std::string job_id);

// ---- sending the hair recording, the recording commands' steps, local voices ---------------

// The send thread's progress callback: the uploaded fraction and the uploader's status text (none
// clears the error) go into the hair record, then the push step.
void hair_upload_progress(const std::shared_ptr<App>& app, const std::optional<std::string>& text, float fraction);
// Waits for the hair recording's upload and the service's hair job: a job id moves the step to
// job with a fresh queued job (unless it is the one already held); an error fails the step with
// "hair-not-sent". Started by send_call_recording, which guards against a second one.
void hair_send_thread(const std::shared_ptr<App>& app);

// A recording of what a look job or the hair redo is short of, when one waits in step recording.
enum class WantedCapture { started, not_wanted };
// Starts that recording for the onboarding bins; an error is begin_capture's refusal. Under the
// caller's App lock.
std::expected<WantedCapture, std::string> begin_wanted_capture(AppState& state);
// Unless recording is blocked (the reason is answered): the hair record goes back to idle without
// its job and error, and a fresh run of every ordinary shot is installed. Under the App lock.
std::optional<std::string> start_guided_hair_run(AppState& state);
// The onboarding run reset for a hair recording outside the capture pane (now or next call):
// every ordinary shot, pane done, routine onboard; `bins` and `recorded` kept.
void reset_onboard_run(AppState& state);

// After `seconds` (an interrupted sleep goes on), the first voice with that id that is still
// making becomes ready and is chosen; the push step runs either way.
void delayed_state_update(const std::shared_ptr<App>& app, const std::string& voice_id, std::uint64_t seconds);

}  // namespace vz::app
