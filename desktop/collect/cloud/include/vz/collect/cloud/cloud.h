#pragma once
// The one client of the cloud service's API: its agents, the signed-in record, the request every
// API call is built on, and the failure type every cloud call ends in.
//
// All calls block the calling thread. A Cloud is built once at start-up and shared; any number of
// threads may use it at once.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vz/core/http.h"
#include "vz/core/json.h"

namespace vz::collect {

using core::Json;
using std::chrono::milliseconds;

// A failed cloud call.
struct CloudError {
  enum class Kind {
    kNotSignedIn,    // no token was held; nothing was sent
    kSignInInvalid,  // an authorised call was answered 401 or 403
    kServerSaid,     // any other answer outside 2xx: `status` and the whole `body`
    kUnreachable,    // the exchange didn't complete: `text` says why
    kUnexpected,     // the answer arrived but doesn't read: `text` says why
    kOther,          // a local failure: `text`
  };
  Kind kind = Kind::kOther;
  std::uint16_t status = 0;
  std::string body;
  std::string text;

  static CloudError not_signed_in() { return {Kind::kNotSignedIn, 0, {}, {}}; }
  static CloudError sign_in_invalid() { return {Kind::kSignInInvalid, 0, {}, {}}; }
  static CloudError server_said(std::uint16_t status, std::string body) {
    return {Kind::kServerSaid, status, std::move(body), {}};
  }
  static CloudError unreachable(std::string text) { return {Kind::kUnreachable, 0, {}, std::move(text)}; }
  static CloudError unexpected(std::string text) { return {Kind::kUnexpected, 0, {}, std::move(text)}; }
  static CloudError other(std::string text) { return {Kind::kOther, 0, {}, std::move(text)}; }

  // "not signed in", "the invite or sign-in is no longer valid", "server said 500: <at most 300
  // characters of the body, token values removed>", "can't reach the server: ...", "unexpected answer from the server:
  // ...", or the text of Other unchanged.
  std::string display() const;
  bool operator==(const CloudError&) const = default;
};

// The signed-in record; also the content of cloud.json.
struct Saved {
  std::string base_url;
  std::string user_id;
  std::string token;
  std::optional<std::string> email;
  bool operator==(const Saved&) const = default;
};
[[nodiscard]] std::expected<Saved, std::string> read_saved(const Json& json);
Json saved_json(const Saved& saved);  // keys base_url, user_id, token, email (null when none)

// cloud.json holds four short strings; a larger file isn't ours and isn't read.
inline constexpr std::size_t kAccountFileCap = 64 * 1024;
// The text cloud.json gets for `saved`, or nothing when it is more than the reader takes back.
std::optional<std::string> account_file_text(const Saved& saved);

// Time limits of the agents. The defaults are the program's; tests shorten them.
struct CloudLimits {
  milliseconds connect{15'000};
  milliseconds headers{120'000};  // from sending the request to the answer's headers
  milliseconds idle{60'000};      // transfers: no byte moving either way
  milliseconds api{60'000};       // overall limit of an API call
  milliseconds slow{150'000};     // overall limit of a slow JSON post
  milliseconds sign_out{5'000};   // overall limit of the sign-out notice
};

// How requests of one kind go out: the limits, the connection pool, and the URL rules (https,
// plain http only to this machine, at most 5 redirects, the token never leaving the API host).
struct CloudAgent {
  std::optional<milliseconds> total;  // none: no overall limit
  milliseconds connect{15'000};
  milliseconds headers{120'000};
  std::optional<milliseconds> idle;  // none: no idle cap
  std::shared_ptr<core::HttpShare> share;

  // A request with this agent's settings and the User-Agent "vesmor-desktop/<app_version>".
  core::HttpRequest request(std::string method, std::string url) const;
};

inline constexpr int kMaxRedirects = 5;
inline constexpr std::uint64_t kAnswerCap = 10 * 1024 * 1024;  // bytes of an answer read whole

// An agent with the given overall limit (none: unlimited) and the connect and header limits.
CloudAgent cloud_agent(std::optional<milliseconds> limit, const CloudLimits& limits = {});
// No overall limit, but no wait for data longer than the idle cap.
CloudAgent transfer_agent(const CloudLimits& limits = {});

// Process-wide slots, each set once at start-up; later calls change nothing and return false.
bool set_ui_language(std::string tag);
bool set_app_version(std::string version);
std::string ui_language();  // "en" until set
std::string app_version();  // "0.1.0" until set

class Cloud {
 private:
  // The three agents share one pool, so their connections and TLS sessions are reused; it closes
  // with the client. Declared before the agents, which are built from it.
  std::shared_ptr<core::HttpShare> pool_ = std::make_shared<core::HttpShare>();

 public:
  // The program's client: the built-in base URL, cloud.json and coverage.json in `data_folder`.
  static std::shared_ptr<Cloud> open(const std::filesystem::path& data_folder);
  // For tests only: another base URL (a stub on this machine) and shorter limits.
  static std::shared_ptr<Cloud> open_for_tests(std::string base_url, const std::filesystem::path& data_folder,
                                               const CloudLimits& limits);

  const std::string base_url;  // no trailing "/"
  const std::filesystem::path account_file;
  const std::filesystem::path coverage_file;
  const CloudAgent agent;           // API calls
  const CloudAgent transfer_agent;  // files of any size, presigned PUTs
  const CloudAgent slow_agent;      // slow JSON posts
  const CloudLimits limits;

  std::optional<std::string> token() const;
  bool signed_in() const;  // a record is held and it has an e-mail
  std::optional<std::string> user_id() const;
  void replace_saved(Saved saved);
  std::optional<Saved> take_saved();
  std::optional<Saved> saved_copy() const;

  // Held by sign-in and sign-out across replacing the record and writing or removing cloud.json,
  // so that memory and the file always end up from the same sign-in.
  std::mutex& account_file_lock() const { return account_file_mutex_; }

  Cloud(std::string base_url, const std::filesystem::path& data_folder, const CloudLimits& limits);

 private:
  mutable std::mutex saved_mutex_;
  std::optional<Saved> saved_;
  mutable std::mutex account_file_mutex_;
};

// The built-in API base URL of this build.
std::string_view built_in_base_url();
// The place model's download address and the SHA-256 of that file, as the build set them (both
// empty when it set none).
std::string_view built_in_place_model_url();
std::string_view built_in_place_model_sha256();

// The answer of an exchange that completed: status and the body read whole as UTF-8.
struct CloudAnswer {
  long status = 0;
  std::string text;
};

// Sends one request to base_url + path on `agent` and reads the answer whole (at most `cap` bytes,
// UTF-8). `body` none: no body. Authorised: the token or NotSignedIn without sending. Transport
// failures: Unreachable; over-long and non-UTF-8 answers: Unexpected.
struct ApiCall {
  std::string method;  // GET, DELETE, POST, ...
  std::string path;
  std::optional<std::string> body;  // JSON text sent with "application/json; charset=utf-8"
  bool authorised = false;
  bool accept_language = true;
  std::uint64_t cap = kAnswerCap;
};
[[nodiscard]] std::expected<CloudAnswer, CloudError> cloud_exchange(const Cloud& cloud, const CloudAgent& agent,
                                                                    const ApiCall& call);

// A transport failure as a CloudError with the client's text: Unexpected for an answer that
// arrived but went past its cap or its checksum, else Unreachable.
CloudError transport_error(const core::HttpError& error);

// The failure of a non-2xx answer: 401 and 403 on an authorised call are SignInInvalid.
CloudError status_error(const CloudAnswer& answer, bool authorised);

// The text to parse of a 2xx answer: "{}" when it is blank.
std::string_view answer_text_or_empty_object(const std::string& text);

// "<method> <path>: <reason>: <text without its token values>"
CloudError unreadable_answer(std::string_view method, std::string_view path, std::string_view reason,
                             std::string_view text);

// The request all API calls are built on. "GET" and "DELETE" (exactly) go without a body; any
// other method string is a POST of `body` (or {}) as JSON.
[[nodiscard]] std::expected<Json, CloudError> cloud_request(const Cloud& cloud, std::string_view method,
                                                            std::string_view path, const std::optional<Json>& body,
                                                            bool authorised);

// The same, with the 2xx answer read straight into a record by `read` (an error text on failure).
template <typename T>
using RecordRead = std::function<std::expected<T, std::string>(const Json&)>;

[[nodiscard]] std::expected<CloudAnswer, CloudError> cloud_request_raw(const Cloud& cloud, std::string_view method,
                                                                       std::string_view path,
                                                                       const std::optional<Json>& body,
                                                                       bool authorised);

template <typename T>
[[nodiscard]] std::expected<T, CloudError> read_answer_as(std::string_view method, std::string_view path,
                                                          const std::string& text, const RecordRead<T>& read) {
  const std::string_view parsed = answer_text_or_empty_object(text);
  auto json = core::parse_json(parsed);
  if (!json) return std::unexpected(unreadable_answer(method, path, json.error().message, parsed));
  auto record = read(*json);
  if (!record) return std::unexpected(unreadable_answer(method, path, record.error(), parsed));
  return std::move(*record);
}

template <typename T>
[[nodiscard]] std::expected<T, CloudError> cloud_request_as(const Cloud& cloud, std::string_view method,
                                                            std::string_view path, const std::optional<Json>& body,
                                                            bool authorised, const RecordRead<T>& read) {
  auto answer = cloud_request_raw(cloud, method, path, body, authorised);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 200 || answer->status > 299) return std::unexpected(status_error(*answer, authorised));
  return read_answer_as<T>(method, path, answer->text, read);
}

// A record sent in its array form ([v1, v2, ...] in field order) as the object it stands for: the
// first values fill the first names; fewer values than names leave the rest missing, more is an error.
[[nodiscard]] std::expected<Json, std::string> record_from_array(const Json& array,
                                                                 std::initializer_list<std::string_view> names);
// `json` itself when it is an object, else record_from_array.
[[nodiscard]] std::expected<Json, std::string> record_object(const Json& json,
                                                             std::initializer_list<std::string_view> names);

// Writes "Vesmor: <what>: <error's display text>" to the log.
void log_cloud_failure(std::string_view what, const CloudError& error);

}  // namespace vz::collect
