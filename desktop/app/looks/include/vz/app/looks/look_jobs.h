#pragma once
// The face-model ("look") jobs: the pass that follows a job at the service, the switch to a model
// that arrived, the (re)sending of a request, the deletion of what a deleted look left behind,
// and the desktop notification that a new look is live.
//
// Every worker here runs on its own thread, started by the call watcher or a command. None holds
// the App lock across a cloud call, a sleep, a model load, a file deletion or a notification: it
// copies what it needs, unlocks, works, and locks again to find its record by id.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/app/state/app_state.h"
#include "vz/app/state/model_jobs.h"
#include "vz/app/state/jobs.h"
#include "vz/app/state/shots.h"
#include "vz/collect/cloud/jobs.h"
#include "vz/collect/cloud/looks.h"

namespace vz::app {

struct Deletes;

// Marks the first record with `id` failed with `message` (any step) and pushes, also when no
// record has that id.
void fail_shape_job(const std::shared_ptr<App>& app, const std::string& id, const std::string& message);

// One pass over the record in step `job`: asks the service for its job and applies the answer.
// An answer about another job, or one that doesn't read, is logged the first time; after
// kBadAnswerPasses of them in a row the record fails with "chat-job-lost" and is asked no more.
void look_job_thread(const std::shared_ptr<App>& app, std::string id);
inline constexpr int kBadAnswerPasses = 5;

// Makes an installed model the model of the record's look and removes the record.
void switch_look_model(const std::shared_ptr<App>& app, const std::string& id, const std::filesystem::path& model);

// Targets compared as the retry compares them: picture paths as paths, the rest field by field.
bool same_target(const Target& a, const Target& b);
// The service's form of a target.
vz::collect::LookRequest look_request(const Target& target);

// The note of how much more to record: `names` of `table` in table order, each shot's seconds
// plus its set-up time, in whole minutes (at least 1).
std::string more_minutes_note(const std::vector<Shot>& table, const std::vector<std::string>& names, bool few_clips);

// Sends, or sends again, the request of the record in `sending` or `recording`. `held`: the
// watcher had postponed it while recordings were waiting to be uploaded.
void look_job_retry(const std::shared_ptr<App>& app, std::string id, bool held);

// A cancel refused because the job can no longer be stopped (a 409 answer).
bool cancel_already_over(std::string_view error);

// The folder of an installed look model named by `model`, when it lies directly in a folder of
// `look_models`; none for any other path.
std::optional<std::string> look_model_folder(const std::filesystem::path& look_models, std::string_view model);
// Whether `path`, made lexically normal, lies inside `folder` (compared component by component).
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& folder);
// Removes a job's target picture when it lies inside the data folder; any other path, and any
// failure, is left alone.
void remove_target_picture(const std::filesystem::path& data, const std::string& picture);

// Starts a deletion run for the pending records that are final, unless one runs. Returns at once.
void start_look_deletes(const std::shared_ptr<App>& app, const std::shared_ptr<Deletes>& deletes);
// The call watcher's deletion pass: the same, over the App's pending deletions.
void look_deletion_pass(const std::shared_ptr<App>& app);

}  // namespace vz::app
