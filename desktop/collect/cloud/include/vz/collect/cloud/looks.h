#pragma once
// Asking the service for personal models (a look from a picture and words, the hair model again)
// and managing the look models that come back: fetch and install, the current one, the check for
// a newer one, removal of an installed one, and forgetting a look at the service.
//
// Every call blocks the calling thread (a look-job thread or the command layer's blocking pool).
// The look-model store's lock serialises look_model, check_look_student and delete_look_model
// with each other and with the store's own installs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vz/collect/cloud/backend.h"

namespace vz::collect {

// A picture the user approved, sent along with a look request.
struct ApprovedPicture {
  std::filesystem::path path;  // a PNG
  std::vector<std::string> cells;
  std::optional<std::string> window;
  std::optional<std::string> light;
};

// One slider edit of a look request.
struct SliderEdit {
  std::string id;
  std::int32_t amount = 0;
};

// What a look request asks the service to make.
struct LookRequest {
  std::string words{};
  std::vector<std::string> regions{};
  std::vector<SliderEdit> transforms{};
  std::vector<ApprovedPicture> approved{};
  std::optional<std::filesystem::path> picture{};  // the target picture (a PNG)
  Json crop{};                                     // passed through as it comes; null: none
};

// The service accepted a job request.
struct Made {
  std::string job_id;
  bool operator==(const Made&) const = default;
};

// The service answered that it needs more recording first.
struct MoreRecording {
  std::vector<std::string> short_bins;  // the needs answer's `short`, unchanged
  // (clips, clips_want) when the reason was exactly "few_clips" and both counts came.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> few_clips;
  bool operator==(const MoreRecording&) const = default;
};

using JobAnswer = std::variant<Made, MoreRecording>;

// A look request's outcome with the target upload id it used, which a later request may pass
// again so the target isn't uploaded twice.
struct LookAsked {
  std::string target_upload_id;
  JobAnswer answer;
  bool operator==(const LookAsked&) const = default;
};

// One attempt: uploads the target (unless an id is given) and the readable approved pictures,
// then POSTs the request. Failures are texts for the user.
[[nodiscard]] std::expected<LookAsked, std::string> request_look(const CloudSide& side, const LookRequest& request,
                                                                 const std::optional<std::string>& target_upload_id);
// request_look, and once more with a fresh upload when the given target upload was used already.
[[nodiscard]] std::expected<LookAsked, std::string> ask_look(const CloudSide& side, const LookRequest& request,
                                                             const std::optional<std::string>& target_upload_id);

// Asks for the hair model to be made again (POST /v1/onboard {"redo":true}).
[[nodiscard]] std::expected<JobAnswer, std::string> redo_hair(const CloudSide& side);

// Fetches and installs the look model a finished look job made: its student.onnx, or none when
// the cloud is off or the service has no such model. Holds the store's lock throughout.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> look_model(const CloudSide& side,
                                                                                          std::string_view job_id);
// The current look model's student.onnx, when installed. No request.
std::optional<std::filesystem::path> look_student_path(const CloudSide& side);
// Installs the newest look model when it isn't the current one: its path, or none.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> check_look_student(
    const CloudSide& side);

// Removes the installed look model in the folder `folder` of the look-model store, and
// current.json first when that folder holds the current version. A name that isn't one plain
// folder of the store, or that is a download in progress (".tmp-"), is refused. Never fails:
// problems go to the log as "Vesmor: removing look model {folder}: {why}".
void delete_look_model(const CloudSide& side, std::string_view folder);

// Forgets a look at the service; one already gone counts as forgotten.
[[nodiscard]] CloudResult delete_look(const CloudSide& side, std::string_view look_id);

// The recordings folder when the cloud is off for this run, else none.
std::optional<std::filesystem::path> local_recordings(const CloudSide& side);

// The factor the call watcher applies to the call seconds it measures.
double time_scale();

}  // namespace vz::collect
