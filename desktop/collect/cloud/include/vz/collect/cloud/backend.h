#pragma once
// The backend operations of the cloud client, as free functions over a CloudSide: the client, the
// cloud switch (the uploader, present when the cloud is on for the run), the recordings folder and
// the application services they call. The application's backend forwards to them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/cloud/cloud.h"
#include "vz/collect/cloud/messages.h"
#include "vz/collect/cloud/selection_hooks.h"
#include "vz/collect/cloud/text.h"
#include "vz/collect/cloud/transfer.h"
#include "vz/core/unicode.h"

namespace vz::collect {

inline constexpr std::string_view kCloudOff = "The cloud is off (VZ_LOCAL=1).";

// A monotonic clock and a sleeper, so that hour-long waits can run on a fake clock in tests.
class JobClock {
 public:
  virtual ~JobClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;  // the whole duration, signals or not
};
std::shared_ptr<JobClock> system_job_clock();

// Fetches up to n new moments into the still store of the recordings folder: how many were kept,
// or a message for the user. Until the upload pipeline's own is handed in it keeps none.
using MomentsClips = std::function<std::expected<std::uint32_t, std::string>(
    const std::shared_ptr<Cloud>& cloud, const std::filesystem::path& recordings, std::uint32_t n)>;

// What the cloud operations need of the application.
struct AppHooks {
  // The catalogue text of a message id in the interface language; the id itself when it has none.
  std::function<std::string(std::string_view id)> t = [](std::string_view id) { return std::string(id); };
  // The formatted message, or nothing when the catalogue can't give it.
  std::function<std::optional<std::string>(std::string_view id, const TextArgs& args)> t_args_opt =
      [](std::string_view, const TextArgs&) { return std::optional<std::string>(); };
  // A sentence of the service as the user should see it (a known one in the interface language).
  std::function<std::string(std::string_view sentence)> recognise_cloud_sentence = [](std::string_view sentence) {
    return std::string(vz::core::trim_unicode(sentence));
  };
  // Asks the account thread to read the account again soon.
  std::function<void()> wake_account = [] {};
  // Lifts (255) or sets the application's pause of the recorder and uploader.
  std::function<void(std::uint8_t reason)> set_recorder_pause = [](std::uint8_t) {};
};

class Recorder;
struct ModelStore;

struct CloudSide {
  std::shared_ptr<Cloud> cloud;
  std::shared_ptr<Uploader> uploader;  // none: the cloud is off for this run
  std::filesystem::path recordings;
  std::shared_ptr<Recorder> recorder;       // the app's one recorder; none in tools and tests without one
  std::shared_ptr<ModelStore> models;       // data/models: the plain student models
  std::shared_ptr<ModelStore> look_models;  // data/look_models: the look models
  std::optional<std::string> student_path;  // an explicit student model, set at start-up
  AppHooks hooks;
  std::shared_ptr<JobClock> clock = system_job_clock();
  MomentsClips moments_clips = [](const std::shared_ptr<Cloud>&, const std::filesystem::path&, std::uint32_t) {
    return std::expected<std::uint32_t, std::string>(0);
  };
  // The places and upload code's answers for the fill counts; the application's backend binds the
  // selection's own (select_now.h). These defaults, for tools and tests, know no place and select
  // nothing.
  CurrentPlaceHook current_place = [] { return std::expected<std::optional<std::string>, std::string>(); };
  SelectWithCoverageHook select_with_coverage = [](const PartSnapshot&, const std::optional<Coverage>&) {
    return std::optional<PlaceMatch>();
  };
  SelectWindowsHook select_windows = [](const PartSnapshot&, SelectionKind, const std::optional<Core>&,
                                        const std::optional<PlaceMatch>&) { return std::vector<SelectedWindow>(); };

  bool cloud_on() const { return uploader != nullptr; }
};

using CloudResult = std::expected<void, std::string>;

// The user text for a failed account read.
std::string cloud_error_message(const CloudError& error, const AppHooks& hooks);

// The account's answer.
struct Account {
  std::string email;
  // Outer empty: the answer had no `born` member; inner empty: it was null (no date held).
  std::optional<std::optional<std::string>> born;
  bool required = false;
  bool operator==(const Account&) const = default;
};
[[nodiscard]] std::expected<Account, std::string> read_account(const Json& json);

// One finished call as the call report sends it.
struct Call {
  std::string id;
  double started_at = 0;
  double seconds = 0;
  double look_seconds = 0;
  double hair_seconds = 0;
};
Json call_json(const Call& call);  // non-finite numbers as null

[[nodiscard]] CloudResult send_code(const CloudSide& side, std::string_view email);
[[nodiscard]] CloudResult sign_in(const CloudSide& side, std::string_view email, std::string_view code);
[[nodiscard]] std::expected<Account, std::string> account(const CloudSide& side);
[[nodiscard]] CloudResult set_born(const CloudSide& side, std::string_view born);
[[nodiscard]] CloudResult report_calls(const CloudSide& side, const std::vector<Call>& calls);
void sign_out(const CloudSide& side);
std::optional<std::string> signed_in(const CloudSide& side);

// The paths of the recordings folder's sub-folders named "*_onboard", in listing order.
std::vector<std::filesystem::path> uploader_status(const std::filesystem::path& recordings);

}  // namespace vz::collect
