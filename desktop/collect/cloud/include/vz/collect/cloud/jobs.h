#pragma once
// Cloud jobs: the job record, reading one, steering it, and the backend operations over them.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/cloud/backend.h"
#include "vz/core/sliders.h"

namespace vz::collect {

enum class JobState { kQueued, kReference, kAwaitingReference, kTeacher, kTraining, kExporting, kReady, kFailed };
inline constexpr std::array<std::string_view, 8> kJobStateWords = {
    "queued", "reference", "awaiting_reference", "teacher", "training", "exporting", "ready", "failed"};
std::string_view job_state_word(JobState state);
std::optional<JobState> job_state_from_word(std::string_view word);  // exact, lower case

// A job as the service sends it.
struct Job {
  std::string job_id;
  JobState state = JobState::kQueued;
  float progress = 0;
  std::optional<double> eta_s;
  std::optional<std::string> message;
  std::vector<std::string> references;
  std::uint32_t round = 0;
  bool can_more = false;
};
[[nodiscard]] std::expected<Job, std::string> read_job(const Json& json);

// The backend's copy of a job.
struct JobStatus {
  std::string job_id;
  std::string state;
  std::vector<std::string> references;
  std::optional<std::string> message;
  std::optional<float> eta_s;
  float progress = 0;
  std::uint32_t round = 0;
  bool can_more = false;
  bool operator==(const JobStatus&) const = default;
};
JobStatus job_status(const Job& job);  // every field taken over, the message cut to kServiceTextChars

// GET of an API path read as a Job; a 404 gives none.
[[nodiscard]] std::expected<std::optional<Job>, CloudError> fetch_job(const Cloud& cloud, std::string_view path);

// A reference choice: a pick (index and the look's slider values), or none for "retry".
struct ReferencePick {
  std::uint64_t index = 0;
  core::Sliders look;
};
[[nodiscard]] std::expected<void, CloudError> choose_reference(const Cloud& cloud, std::string_view job_id,
                                                               const std::optional<ReferencePick>& pick);

// The error as the job operations show it to the user: the service's own sentence of a refusal
// (its "message" or "detail", when it is a sentence), else "collect-service-failed"; "collect-answer-odd" for an answer
// that doesn't read or a download that doesn't match; a service out of reach as the internet's,
// or as the local service not running when `base_url` is on this computer; "collect-signed-out"
// for a missing or refused sign-in; the display text of a local failure. What that leaves out
// (the service's whole answer, the reader's message, the digests, why the service couldn't be
// reached) goes to the log.
std::string job_error_message(const CloudError& error, std::string_view base_url);

// A job's copy, none when there is none (or the cloud is off), or a failure text.
using JobLookup = std::expected<std::optional<JobStatus>, std::string>;

[[nodiscard]] JobLookup current_job(const CloudSide& side);
[[nodiscard]] JobLookup current_look_job(const CloudSide& side);
[[nodiscard]] JobLookup job(const CloudSide& side, std::string_view job_id);
[[nodiscard]] CloudResult cancel_job(const CloudSide& side, std::string_view job_id);
[[nodiscard]] CloudResult pick_reference(const CloudSide& side, std::string_view job_id,
                                         std::optional<std::uint64_t> index, const core::Sliders& look);
[[nodiscard]] CloudResult more_like(const CloudSide& side, std::string_view job_id, std::uint64_t index,
                                    const std::optional<std::string>& direction);

// Called once a pass: the uploader's last error (if any) and the share of the onboarding upload sent.
using HairProgress = std::function<void(const std::optional<std::string>& last_error, float fraction)>;
// Waits until every onboarding recording is sent and the service has a current job; its id.
[[nodiscard]] std::expected<std::string, std::string> hair_current(const CloudSide& side, const HairProgress& progress);

}  // namespace vz::collect
