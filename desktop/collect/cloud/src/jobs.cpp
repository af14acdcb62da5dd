#include "vz/collect/cloud/jobs.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "vz/collect/cloud/messages.h"
#include "vz/collect/cloud/text.h"

namespace vz::collect {

namespace {

std::string job_path(std::string_view job_id, std::string_view tail = {}) {
  return "/v1/jobs/" + encode_query_value(job_id) + std::string(tail);
}

std::string answer_odd_message() {
  return collect_text("collect-answer-odd", "What came back from Vesmor didn't look right.");
}

JobStatus look_status(const Job& job) {
  JobStatus status = job_status(job);
  status.references.clear();
  status.round = 0;
  status.can_more = false;
  return status;
}

}  // namespace

std::string_view job_state_word(JobState state) { return kJobStateWords[static_cast<std::size_t>(state)]; }

std::optional<JobState> job_state_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kJobStateWords.size(); ++i) {
    if (kJobStateWords[i] == word) return static_cast<JobState>(i);
  }
  return std::nullopt;
}

std::expected<Job, std::string> read_job(const Json& json) {
  auto object =
      record_object(json, {"job_id", "state", "progress", "eta_s", "message", "references", "round", "can_more"});
  if (!object) return std::unexpected(object.error());
  Job job;
  core::RecordReader reader(*object);
  reader.required("job_id", job.job_id);
  reader.required_with("state", [&](const Json& value) -> std::expected<void, core::Error> {
    if (!value.is_string()) return core::fail("invalid type: " + core::describe_json(value) + ", expected a job state");
    const std::string word = value.get<std::string>();
    auto state = job_state_from_word(word);
    if (!state) return core::fail("unknown job state " + word);
    job.state = *state;
    return {};
  });
  // A null progress is an error, not a number the writers stood in for.
  reader.optional_with("progress", [&](const Json& value) -> std::expected<void, core::Error> {
    if (!value.is_number()) return core::fail("invalid type: " + core::describe_json(value) + ", expected f32");
    return core::read_json_value(value, job.progress);
  });
  reader.optional("eta_s", job.eta_s).optional("message", job.message).optional("references", job.references);
  reader.optional("round", job.round).optional("can_more", job.can_more);
  if (auto done = reader.finish(); !done) return std::unexpected(done.error().message);
  return job;
}

JobStatus job_status(const Job& job) {
  JobStatus status;
  status.job_id = job.job_id;
  status.state = std::string(job_state_word(job.state));
  status.references = job.references;
  if (job.message) status.message = service_text(*job.message);
  if (job.eta_s) status.eta_s = static_cast<float>(*job.eta_s);
  status.progress = job.progress;
  status.round = job.round;
  status.can_more = job.can_more;
  return status;
}

std::expected<std::optional<Job>, CloudError> fetch_job(const Cloud& cloud, std::string_view path) {
  auto answer = cloud_request_raw(cloud, "GET", path, std::nullopt, true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status == 404) return std::nullopt;
  if (answer->status < 200 || answer->status > 299) return std::unexpected(status_error(*answer, true));
  auto job = read_answer_as<Job>("GET", path, answer->text, read_job);
  if (!job) return std::unexpected(std::move(job.error()));
  return std::move(*job);
}

std::expected<void, CloudError> choose_reference(const Cloud& cloud, std::string_view job_id,
                                                 const std::optional<ReferencePick>& pick) {
  Json body = Json::object();
  if (pick) {
    body["choice"] = pick->index;
    Json look = Json::object();
    for (const auto& [key, value] : pick->look) look[key] = value;
    body["look"] = std::move(look);
  } else {
    body["choice"] = "retry";
  }
  auto answer = cloud_request(cloud, "POST", job_path(job_id, "/reference"), body, true);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

std::string job_error_message(const CloudError& error, std::string_view base_url) {
  switch (error.kind) {
    case CloudError::Kind::kServerSaid: {
      log_cloud_failure("cloud", error);
      if (auto said = server_sentence(error)) return std::move(*said);
      return collect_text("collect-service-failed", "Vesmor couldn't do that just now. Try again in a minute.");
    }
    case CloudError::Kind::kUnexpected: log_cloud_failure("cloud", error); return answer_odd_message();
    case CloudError::Kind::kUnreachable:
      log_cloud_failure("cloud", error);
      if (service_on_this_computer(base_url)) return local_service_down_message();
      return collect_text("collect-offline-check",
                          "Vesmor can't reach the internet. Check your connection and try again.");
    case CloudError::Kind::kNotSignedIn:
    case CloudError::Kind::kSignInInvalid:
      return collect_text("collect-signed-out", "Vesmor isn't signed in any more. Sign in again with your email.");
    case CloudError::Kind::kOther: break;
  }
  return error.display();
}

namespace {

// A job is asked about every few seconds: an answer that doesn't read is logged the first time,
// not on every pass, until that question is answered well or differently. The paths of the jobs
// followed at once are few; past a bound the memory starts over.
class OddJobAnswers {
 public:
  bool first_time(const std::string& path, const std::string& text) {
    std::lock_guard held(lock_);
    if (last_.size() >= kKept && !last_.contains(path)) last_.clear();
    auto [at, fresh] = last_.try_emplace(path, text);
    if (fresh) return true;
    if (at->second == text) return false;
    at->second = text;
    return true;
  }
  void forget(const std::string& path) {
    std::lock_guard held(lock_);
    last_.erase(path);
  }

 private:
  static constexpr std::size_t kKept = 64;
  std::mutex lock_;
  std::map<std::string, std::string> last_;
};

OddJobAnswers& odd_job_answers() {
  static OddJobAnswers answers;
  return answers;
}

// fetch_job for the job lookups, with the failure told as job_error_message tells it.
std::expected<std::optional<Job>, std::string> followed_job(const CloudSide& side, const std::string& path) {
  auto job = fetch_job(*side.cloud, path);
  if (job) {
    odd_job_answers().forget(path);
    return std::move(*job);
  }
  const CloudError& error = job.error();
  if (error.kind == CloudError::Kind::kUnexpected && !odd_job_answers().first_time(path, error.text)) {
    return std::unexpected(answer_odd_message());
  }
  return std::unexpected(job_error_message(error, side.cloud->base_url));
}

}  // namespace

JobLookup current_job(const CloudSide& side) {
  if (!side.cloud_on()) return std::nullopt;
  auto job = followed_job(side, "/v1/jobs/current");
  if (!job) return std::unexpected(std::move(job.error()));
  if (!*job) return std::nullopt;
  return job_status(**job);
}

JobLookup current_look_job(const CloudSide& side) {
  if (!side.cloud_on()) return std::nullopt;
  auto job = followed_job(side, "/v1/jobs/current?kind=look");
  if (!job) return std::unexpected(std::move(job.error()));
  if (!*job) return std::nullopt;
  return look_status(**job);
}

JobLookup job(const CloudSide& side, std::string_view job_id) {
  if (!side.cloud_on()) return std::nullopt;
  auto found = followed_job(side, job_path(job_id));
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return look_status(**found);
  auto current = current_look_job(side);
  if (!current || !*current) return current;
  if ((*current)->job_id != job_id) return std::nullopt;
  return current;
}

CloudResult cancel_job(const CloudSide& side, std::string_view job_id) {
  if (!side.cloud_on()) return {};
  auto answer = cloud_request(*side.cloud, "POST", job_path(job_id, "/cancel"), std::nullopt, true);
  // Only logged by the callers, whole: a refusal keeps its "server said 409: …", the sign of a
  // job that is over already.
  if (!answer) return std::unexpected(answer.error().display());
  side.hooks.wake_account();
  return {};
}

CloudResult pick_reference(const CloudSide& side, std::string_view job_id, std::optional<std::uint64_t> index,
                           const core::Sliders& look) {
  std::optional<ReferencePick> pick;
  if (index) pick = ReferencePick{*index, look};
  auto chosen = choose_reference(*side.cloud, job_id, pick);
  if (!chosen) return std::unexpected(job_error_message(chosen.error(), side.cloud->base_url));
  return {};
}

CloudResult more_like(const CloudSide& side, std::string_view job_id, std::uint64_t index,
                      const std::optional<std::string>& direction) {
  Json body = Json::object();
  body["more_like"] = index;
  if (direction && (*direction == "fuller" || *direction == "lower_hairline" || *direction == "closer_to_mine")) {
    body["direction"] = *direction;
  }
  auto answer = cloud_request(*side.cloud, "POST", job_path(job_id, "/reference"), body, true);
  if (!answer) return std::unexpected(job_error_message(answer.error(), side.cloud->base_url));
  return {};
}

std::expected<std::string, std::string> hair_current(const CloudSide& side, const HairProgress& progress) {
  side.hooks.set_recorder_pause(255);
  if (!side.cloud_on()) return std::unexpected(std::string(kCloudOff));
  side.uploader->wake();
  JobClock& clock = *side.clock;
  const auto started = clock.now();
  for (;;) {
    clock.sleep(std::chrono::seconds(1));
    const UploaderStatus status = side.uploader->status();
    if (status.last_refused && status.last_refused->name.ends_with("_onboard")) {
      return std::unexpected(status.last_refused->message);
    }
    float fraction = 0;
    if (status.sending_name && status.sending_name->ends_with("_onboard") && status.total_bytes != 0) {
      fraction = static_cast<float>(static_cast<double>(status.done_bytes) / static_cast<double>(status.total_bytes));
    }
    // The uploader logs why a send failed; the user reads that it goes on by itself.
    std::optional<std::string> trouble;
    if (status.last_error) {
      trouble = collect_text("collect-send-retrying", "Sending didn't go through yet. Vesmor tries again by itself.");
    }
    if (progress) progress(trouble, fraction);
    if (!uploader_status(side.recordings).empty()) continue;  // onboarding recordings still wait
    if (auto job = fetch_job(*side.cloud, "/v1/jobs/current"); job && *job) return (*job)->job_id;
    if (clock.now() - started > std::chrono::seconds(3600)) {
      return std::unexpected(side.hooks.t("cloud-no-new-hair"));
    }
  }
}

}  // namespace vz::collect
