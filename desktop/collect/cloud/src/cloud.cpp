#include "vz/collect/cloud/cloud.h"

#include <fmt/format.h>

#include <utility>

#include "vz/collect/cloud/text.h"
#include "vz/core/files.h"
#include "vz/core/log.h"
#include "vz/core/outside_text.h"
#include "vz/core/unicode.h"

namespace vz::collect {

namespace {

struct Slots {
  std::mutex mutex;
  std::optional<std::string> ui_language;
  std::optional<std::string> app_version;
};

Slots& slots() {
  static Slots* instance = new Slots;  // never destroyed: detached threads may read it at exit
  return *instance;
}

bool set_once(std::optional<std::string>& slot, std::string value) {
  std::lock_guard lock(slots().mutex);
  if (slot) return false;
  slot = std::move(value);
  return true;
}

// An agent with the given limits and a connection pool of its own.
CloudAgent agent_with(std::optional<milliseconds> total, std::optional<milliseconds> idle, const CloudLimits& limits,
                      std::shared_ptr<core::HttpShare> share) {
  CloudAgent agent;
  agent.total = total;
  agent.connect = limits.connect;
  agent.headers = limits.headers;
  agent.idle = idle;
  agent.share = std::move(share);
  return agent;
}

// A file that doesn't read is logged and put aside, so that the sign-in it held isn't lost without
// a word and the next sign-in can't write over it. One for another service is left as it is.
std::optional<Saved> read_account_file(const std::filesystem::path& file, std::string_view base_url) {
  auto refused = [&](std::string_view why) -> std::optional<Saved> {
    core::log_line(core::kAppLog, fmt::format("ignoring cloud.json, {}; signed out", why));
    if (auto kept = core::keep_rejected(file); !kept) {
      core::log_line(core::kAppLog, fmt::format("couldn't put cloud.json aside: {}", kept.error().message()));
    }
    return std::nullopt;
  };
  auto json = core::read_json_file(file, kAccountFileCap);
  if (!json) {
    switch (json.error().kind) {
      case core::JsonFileError::Kind::kAbsent: return std::nullopt;
      case core::JsonFileError::Kind::kNotUtf8: return refused("it isn't UTF-8");
      case core::JsonFileError::Kind::kUnparsable: return refused("it doesn't parse: " + json.error().message);
    }
  }
  auto saved = read_saved(*json);
  if (!saved) return refused("it doesn't read: " + saved.error());
  if (saved->base_url != base_url) return std::nullopt;
  return std::move(*saved);
}

}  // namespace

std::string CloudError::display() const {
  switch (kind) {
    case Kind::kNotSignedIn: return "not signed in";
    case Kind::kSignInInvalid: return "the invite or sign-in is no longer valid";
    // The service's and the transport's texts: the value keeps them whole, the display is cut.
    // The body shows as its first 300 characters, without the cut's mark.
    case Kind::kServerSaid:
      return fmt::format("server said {}: {}", status,
                         core::first_chars(core::outside_text(body), core::kOutsideTextChars));
    case Kind::kUnreachable: return "can't reach the server: " + core::outside_text(text);
    case Kind::kUnexpected: return "unexpected answer from the server: " + core::outside_text(text);
    case Kind::kOther: return text;
  }
  return text;
}

std::expected<Saved, std::string> read_saved(const Json& json) {
  Saved saved;
  core::RecordReader reader(json);
  reader.required("base_url", saved.base_url).required("user_id", saved.user_id).required("token", saved.token);
  reader.optional("email", saved.email);
  if (auto done = reader.finish(); !done) return std::unexpected(done.error().message);
  return saved;
}

Json saved_json(const Saved& saved) {
  Json json = Json::object();
  json["base_url"] = saved.base_url;
  json["user_id"] = saved.user_id;
  json["token"] = saved.token;
  json["email"] = saved.email ? Json(*saved.email) : Json(nullptr);
  return json;
}

std::optional<std::string> account_file_text(const Saved& saved) {
  std::string text = core::to_pretty_json(saved_json(saved));
  if (text.size() > kAccountFileCap) return std::nullopt;
  return text;
}

core::HttpRequest CloudAgent::request(std::string method, std::string url) const {
  core::HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.connect_timeout = connect;
  r.total_timeout = total;
  r.headers_timeout = headers;
  r.idle_timeout = idle;
  r.http_loopback_only = true;
  r.max_redirects = kMaxRedirects;
  r.share = share;
  r.user_agent = "vesmor-desktop/" + app_version();
  return r;
}

CloudAgent cloud_agent(std::optional<milliseconds> limit, const CloudLimits& limits) {
  return agent_with(limit, std::nullopt, limits, std::make_shared<core::HttpShare>());
}

CloudAgent transfer_agent(const CloudLimits& limits) {
  return agent_with(std::nullopt, limits.idle, limits, std::make_shared<core::HttpShare>());
}

bool set_ui_language(std::string tag) { return set_once(slots().ui_language, std::move(tag)); }
bool set_app_version(std::string version) { return set_once(slots().app_version, std::move(version)); }

std::string ui_language() {
  std::lock_guard lock(slots().mutex);
  return slots().ui_language.value_or("en");
}

std::string app_version() {
  std::lock_guard lock(slots().mutex);
  return slots().app_version.value_or("0.1.0");
}

std::string_view built_in_base_url() { return VZ_CLOUD_BASE_URL; }
std::string_view built_in_place_model_url() { return PLACE_MODEL_URL; }
std::string_view built_in_place_model_sha256() { return PLACE_MODEL_SHA256; }

Cloud::Cloud(std::string base, const std::filesystem::path& data_folder, const CloudLimits& lim)
    : base_url(std::move(base)),
      account_file(data_folder / "cloud.json"),
      coverage_file(data_folder / "coverage.json"),
      agent(agent_with(lim.api, std::nullopt, lim, pool_)),
      transfer_agent(agent_with(std::nullopt, lim.idle, lim, pool_)),
      slow_agent(agent_with(lim.slow, std::nullopt, lim, pool_)),
      limits(lim) {
  core::init_http();
  saved_ = read_account_file(account_file, base_url);
}

std::shared_ptr<Cloud> Cloud::open(const std::filesystem::path& data_folder) {
  return std::make_shared<Cloud>(std::string(built_in_base_url()), data_folder, CloudLimits{});
}

std::shared_ptr<Cloud> Cloud::open_for_tests(std::string base_url, const std::filesystem::path& data_folder,
                                             const CloudLimits& limits) {
  return std::make_shared<Cloud>(std::move(base_url), data_folder, limits);
}

std::optional<std::string> Cloud::token() const {
  std::lock_guard lock(saved_mutex_);
  if (!saved_) return std::nullopt;
  return saved_->token;
}

bool Cloud::signed_in() const {
  std::lock_guard lock(saved_mutex_);
  return saved_ && saved_->email.has_value();
}

std::optional<std::string> Cloud::user_id() const {
  std::lock_guard lock(saved_mutex_);
  if (!saved_) return std::nullopt;
  return saved_->user_id;
}

void Cloud::replace_saved(Saved saved) {
  std::lock_guard lock(saved_mutex_);
  saved_ = std::move(saved);
}

std::optional<Saved> Cloud::take_saved() {
  std::lock_guard lock(saved_mutex_);
  return std::exchange(saved_, std::nullopt);
}

std::optional<Saved> Cloud::saved_copy() const {
  std::lock_guard lock(saved_mutex_);
  return saved_;
}

CloudError transport_error(const core::HttpError& error) {
  // An answer that arrived but can't be taken is the service's fault, not the connection's.
  if (error.kind == core::HttpError::Kind::kTooLarge || error.kind == core::HttpError::Kind::kChecksum) {
    return CloudError::unexpected(error.message);
  }
  return CloudError::unreachable(error.message);
}

CloudError status_error(const CloudAnswer& answer, bool authorised) {
  if (authorised && (answer.status == 401 || answer.status == 403)) return CloudError::sign_in_invalid();
  return CloudError::server_said(static_cast<std::uint16_t>(answer.status), answer.text);
}

std::string_view answer_text_or_empty_object(const std::string& text) {
  return vz::core::trim_unicode(text).empty() ? std::string_view("{}") : std::string_view(text);
}

CloudError unreadable_answer(std::string_view method, std::string_view path, std::string_view reason,
                             std::string_view text) {
  return CloudError::unexpected(fmt::format("{} {}: {}: {}", method, path, reason, core::without_secrets(text)));
}

std::expected<CloudAnswer, CloudError> cloud_exchange(const Cloud& cloud, const CloudAgent& agent,
                                                      const ApiCall& call) {
  core::HttpRequest request = agent.request(call.method, cloud.base_url + call.path);
  request.max_body_bytes = call.cap;
  if (call.authorised) {
    auto token = cloud.token();
    if (!token) return std::unexpected(CloudError::not_signed_in());
    request.bearer_token = std::move(*token);  // sent after the headers below
  }
  if (call.accept_language) request.headers.emplace_back("Accept-Language", ui_language());
  if (call.body) {
    request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    request.body = *call.body;
  }
  auto response = core::http_request(request);
  if (!response) return std::unexpected(transport_error(response.error()));
  if (!core::is_valid_utf8(response->body)) {
    return std::unexpected(CloudError::unexpected("the answer is not valid UTF-8"));
  }
  return CloudAnswer{response->status, std::move(response->body)};
}

std::expected<CloudAnswer, CloudError> cloud_request_raw(const Cloud& cloud, std::string_view method,
                                                         std::string_view path, const std::optional<Json>& body,
                                                         bool authorised) {
  ApiCall call;
  call.path = std::string(path);
  call.authorised = authorised;
  if (method == "GET" || method == "DELETE") {
    call.method = std::string(method);
  } else {
    call.method = "POST";
    call.body = body ? core::to_compact_json(*body) : std::string("{}");
  }
  return cloud_exchange(cloud, cloud.agent, call);
}

std::expected<Json, CloudError> cloud_request(const Cloud& cloud, std::string_view method, std::string_view path,
                                              const std::optional<Json>& body, bool authorised) {
  return cloud_request_as<Json>(cloud, method, path, body, authorised,
                                [](const Json& json) -> std::expected<Json, std::string> { return json; });
}

std::expected<Json, std::string> record_from_array(const Json& array, std::initializer_list<std::string_view> names) {
  if (array.size() > names.size()) {
    return std::unexpected(fmt::format("invalid length {}, expected at most {} elements", array.size(), names.size()));
  }
  Json object = Json::object();
  auto name = names.begin();
  for (const Json& value : array) object[std::string(*name++)] = value;
  return object;
}

std::expected<Json, std::string> record_object(const Json& json, std::initializer_list<std::string_view> names) {
  if (json.is_array()) return record_from_array(json, names);
  return json;
}

void log_cloud_failure(std::string_view what, const CloudError& error) {
  core::log_line(core::kAppLog, fmt::format("{}: {}", what, error.display()));
}

}  // namespace vz::collect
