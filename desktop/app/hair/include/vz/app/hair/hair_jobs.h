#pragma once
// The hair-model workers and the model checks: following the hair job at the service, keeping the
// installed hair model current, loading the models already on disk at start-up, sign-in and
// consent, asking for the hair model (again), the ad hoc recording offer, the upload of a finished
// hair recording and the hair recording commands' shared steps (the call report lives in
// calls/call_report.h).
//
// Each worker is one pass on the thread that runs it (the call watcher, the hair start-up or a
// command starts that thread). None holds the App lock across a cloud call, a sleep, a model load
// or a notification; whatever a pass throws ends up in the log. A running flag the starter set is
// cleared by the thread the starter made (start_flagged), not by the pass.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "vz/app/state/app_state.h"
#include "vz/core/error.h"

namespace vz::app {

// ---- state helpers -------------------------------------------------------------------------

// The hair step becomes failed with `message` as its error (the job is kept); the push step runs
// (its failure is logged).
void hair_failed(const std::shared_ptr<App>& app, const std::string& message);
// The outcome of putting a hair model into the engine: none when it loaded, else the engine's
// text. Loaded: model on, step idle, job gone, nothing recorded, modelSince set the first time.
// Refused: step failed with "hair-load-failed".
void hair_model_loaded(const std::shared_ptr<App>& app, const std::optional<std::string>& refused);
// Under the App lock shape.model = `loaded`; then the push step, when that changed it.
void set_face_model_loaded(const std::shared_ptr<App>& app, bool loaded);
// The start-up model loads wait while a signed-in user hasn't answered whether clips may be
// saved (a poisoned lock doesn't hold them back).
bool models_held_back(App& app);

// ---- checks and loads ----------------------------------------------------------------------

// One check of the account's hair job; `live_id` is the job whose model was put live last.
void hair_job_thread(const std::shared_ptr<App>& app, std::optional<std::string> live_id);
// Fetches a newer hair model when the service has one and loads it; silent, log lines only.
void check_hair_model(const std::shared_ptr<App>& app);
// Loads the hair model already on disk and records whether one is loaded.
void load_hair_model(const std::shared_ptr<App>& app);
// Makes the engine run the newest face model: a newly installed one (announced), else the one
// the current look names, else the installed one.
void check_face_model(const std::shared_ptr<App>& app);

// After sign-in: the hair model loaded, a newer hair model checked, the face model checked.
void check_models(const std::shared_ptr<App>& app);
// After a held-back user's consent: the engine started, the hair and face models loaded.
void models_after_consent(const std::shared_ptr<App>& app);

// ---- requests ------------------------------------------------------------------------------

// After a hair recording went to the sender: the service's current job into the hair record
// (the step becomes job unless `hold` without `force`, or while uploading), then the model check.
void hair_request_thread(const std::shared_ptr<App>& app, const std::shared_ptr<Backend>& backend, bool hold,
                         bool force);
// Asks the service to make the hair model again; `started_in` is the redo step at the start.
void hair_redo_thread(const std::shared_ptr<App>& app, RedoStep started_in);

// The ad hoc recording offer: the coverage bins still short (or a fixed list once `lost_fades`
// passed 39) that a guided shot can record, stored in the hair record.
void check_adhoc(const std::shared_ptr<App>& app, std::uint32_t lost_fades);

// ---- sending the hair recording, the recording commands' steps ----------------------------

// The send thread's progress callback: the uploaded fraction and the uploader's status text (none
// clears the error) go into the hair record, then the push step.
void hair_upload_progress(const std::shared_ptr<App>& app, const std::optional<std::string>& text, float fraction);
// Waits for the hair recording's upload and the service's hair job: a job id moves the step to
// job with a fresh queued job (unless it is the one already held); an error fails the step with
// "hair-not-sent". Started by send_call_recording, which guards against a second one.
void hair_send_thread(const std::shared_ptr<App>& app);

// A recording of what a look job or the hair redo is short of, when one waits in step recording.
enum class WantedCapture { kStarted, kNotWanted };
// Starts that recording for the onboarding bins; an error is begin_capture's refusal. Under the
// caller's App lock.
std::expected<WantedCapture, std::string> begin_wanted_capture(AppState& state);
// Unless recording is blocked (the reason is answered): the hair record goes back to idle without
// its job and error, and a fresh run of every ordinary shot is installed. Under the App lock.
[[nodiscard]] std::expected<void, vz::core::Error> start_guided_hair_run(AppState& state);
// The onboarding run reset for a hair recording outside the capture pane (now or next call):
// every ordinary shot, pane done, routine onboard; `bins` and `recorded` kept.
void reset_onboard_run(AppState& state);

}  // namespace vz::app
