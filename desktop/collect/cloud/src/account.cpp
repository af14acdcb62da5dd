#include "vz/collect/cloud/backend.h"

#include <fmt/format.h>

#include <cmath>
#include <system_error>

#include "vz/core/atomic_write.h"
#include "vz/core/files.h"
#include "vz/collect/cloud/deletion.h"
#include "vz/collect/cloud/text.h"
#include "vz/core/log.h"
#include "vz/core/thread.h"
#include "vz/core/unicode.h"

namespace vz::collect {

namespace {

class SystemJobClock final : public JobClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

std::string email_wrong(const CloudSide& side) { return side.hooks.t("collect-email-wrong"); }

// The top-level keys of a sign-in answer for its error text, or "none" when it is no object.
std::string answer_fields(const Json& answer) {
  if (!answer.is_object()) return "none";
  std::string fields;
  for (const auto& [key, value] : answer.items()) {
    if (!fields.empty()) fields += ", ";
    fields += key;
  }
  return fields;
}

// Writes the record as cloud.json (0600, flushed to the disk). A cloud.json that doesn't parse is
// put aside first, so a hand-edited or damaged file isn't lost.
std::expected<void, std::string> write_account_file(const Cloud& cloud, const std::string& text) {
  const std::filesystem::path& file = cloud.account_file;
  if (auto old = core::read_json_file(file, kAccountFileCap);
      !old && old.error().kind != core::JsonFileError::Kind::kAbsent) {
    if (auto kept = core::keep_rejected(file); !kept) {
      return std::unexpected(fmt::format("can't put aside {}: {}", file.native(), kept.error().message()));
    }
  }
  // Its folder is created when missing; on failure no temporary file (which would hold the token)
  // is left behind.
  auto written = core::write_atomic(file, text, 0600, true);
  if (!written) return std::unexpected(fmt::format("can't write {}: {}", file.native(), written.error().message()));
  return {};
}

}  // namespace

std::shared_ptr<JobClock> system_job_clock() {
  static auto clock = std::make_shared<SystemJobClock>();
  return clock;
}

std::string cloud_error_message(const CloudError& error, const AppHooks& hooks) {
  using Kind = CloudError::Kind;
  if (error.kind == Kind::kNotSignedIn || error.kind == Kind::kSignInInvalid) return hooks.t("cloud-signed-out");
  if (error.kind == Kind::kUnreachable) return hooks.t("collect-offline");
  if (error.kind == Kind::kServerSaid && error.status == 422) {
    if (auto json = core::parse_json(error.body); json && json->is_object()) {
      if (auto detail = json->find("detail"); detail != json->end() && detail->is_string()) {
        return hooks.recognise_cloud_sentence(detail->get<std::string>());
      }
    }
  }
  return error.display();
}

std::expected<Account, std::string> read_account(const Json& json) {
  auto object = record_object(json, {"email", "born", "required"});
  if (!object) return std::unexpected(object.error());
  Account account;
  core::RecordReader reader(*object);
  reader.required("email", account.email).optional("required", account.required);
  // A null date and a missing member mean different things to the caller, so both are kept.
  if (const Json* born = reader.find("born"); born && born->is_null()) {
    account.born.emplace();
  } else {
    reader.optional("born", account.born);
  }
  if (auto done = reader.finish(); !done) return std::unexpected(done.error().message);
  account.email = service_text(account.email);
  return account;
}

Json call_json(const Call& call) {
  auto number = [](double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); };
  Json json = Json::object();
  json["id"] = call.id;
  json["started_at"] = number(call.started_at);
  json["seconds"] = number(call.seconds);
  json["look_seconds"] = number(call.look_seconds);
  json["hair_seconds"] = number(call.hair_seconds);
  return json;
}

CloudResult send_code(const CloudSide& side, std::string_view email) {
  if (email.find('@') == std::string_view::npos) return std::unexpected(email_wrong(side));
  const std::string_view trimmed = vz::core::trim_unicode(email);
  if (trimmed.size() < 5) return std::unexpected(email_wrong(side));
  Json body = Json::object();
  body["email"] = std::string(trimmed);
  body["type"] = "sign-in";
  auto answer = cloud_request(*side.cloud, "POST", "/api/auth/email-otp/send-verification-otp", body, false);
  if (answer) return {};
  const CloudError& error = answer.error();
  log_cloud_failure("sign-in code", error);
  if (error.kind == CloudError::Kind::kServerSaid && (error.status == 400 || error.status == 422)) {
    return std::unexpected(collect_text("collect-email-wrong", "That email doesn't look right."));
  }
  return std::unexpected(sign_in_message(error, side.cloud->base_url));
}

CloudResult sign_in(const CloudSide& side, std::string_view email, std::string_view code) {
  const std::string trimmed_email(vz::core::trim_unicode(email));
  Json body = Json::object();
  body["email"] = trimmed_email;
  body["otp"] = std::string(vz::core::trim_unicode(code));
  auto failed = [&side](const CloudError& error) -> CloudResult {
    log_cloud_failure("sign-in", error);
    return std::unexpected(sign_in_message(error, side.cloud->base_url));
  };
  auto answer = cloud_request(*side.cloud, "POST", "/api/auth/sign-in/email-otp", body, false);
  if (!answer) return failed(answer.error());

  const Json& json = *answer;
  const Json* token = nullptr;
  const Json* user_id = nullptr;
  const Json* user_email = nullptr;
  if (json.is_object()) {
    if (auto it = json.find("token"); it != json.end() && it->is_string()) token = &*it;
    if (auto user = json.find("user"); user != json.end() && user->is_object()) {
      if (auto it = user->find("id"); it != user->end() && it->is_string()) user_id = &*it;
      if (auto it = user->find("email"); it != user->end() && it->is_string()) user_email = &*it;
    }
  }
  if (!token || !user_id) {
    return failed(
        CloudError::unexpected(fmt::format("sign-in answer without token/user (fields: {})", answer_fields(json))));
  }
  Cloud& cloud = *side.cloud;
  Saved saved{cloud.base_url, user_id->get<std::string>(), token->get<std::string>(),
              user_email ? user_email->get<std::string>() : trimmed_email};
  // A sign-in the next start couldn't read back isn't taken: it would sign out silently then.
  const std::optional<std::string> text = account_file_text(saved);
  if (!text) return failed(CloudError::unexpected("sign-in answer too large to keep"));

  {
    // Held across both steps, so that two sign-ins can't leave memory and file from different ones
    // (and can't share the temporary file on the way).
    std::lock_guard account_lock(cloud.account_file_lock());
    cloud.replace_saved(saved);
    if (auto written = write_account_file(cloud, *text); !written) return failed(CloudError::other(written.error()));
  }
  // Recordings deleted while signed out, or while the service couldn't be reached, go there too now.
  if (!side.recordings.empty()) (void)send_remembered_deletion(cloud, side.recordings);
  return {};
}

std::expected<Account, std::string> account(const CloudSide& side) {
  if (!side.cloud_on()) return std::unexpected(std::string(kCloudOff));
  auto answer = cloud_request_as<Account>(*side.cloud, "GET", "/v1/account", std::nullopt, true, read_account);
  if (answer) return std::move(*answer);
  log_cloud_failure("account", answer.error());
  if (answer.error().kind == CloudError::Kind::kUnreachable && service_on_this_computer(side.cloud->base_url)) {
    return std::unexpected(local_service_down_message());
  }
  return std::unexpected(cloud_error_message(answer.error(), side.hooks));
}

CloudResult set_born(const CloudSide& side, std::string_view born) {
  Json body = Json::object();
  body["born"] = std::string(vz::core::trim_unicode(born));
  auto answer = cloud_request(*side.cloud, "POST", "/v1/account/born", body, true);
  if (answer) return {};
  const CloudError& error = answer.error();
  log_cloud_failure("born", error);
  const auto& t = side.hooks.t;
  switch (error.kind) {
    case CloudError::Kind::kNotSignedIn:
    case CloudError::Kind::kSignInInvalid: return std::unexpected(t("cloud-signed-out"));
    case CloudError::Kind::kServerSaid:
      if (error.status == 422) {
        if (auto json = core::parse_json(error.body); json && json->is_object()) {
          if (auto detail = json->find("detail"); detail != json->end() && detail->is_string()) {
            return std::unexpected(side.hooks.recognise_cloud_sentence(detail->get<std::string>()));
          }
        }
        return std::unexpected(t("cloud-not-a-date"));
      }
      return std::unexpected(t("cloud-save-failed"));
    case CloudError::Kind::kUnreachable:
      if (service_on_this_computer(side.cloud->base_url)) return std::unexpected(local_service_down_message());
      return std::unexpected(t("cloud-offline-minute"));
    case CloudError::Kind::kUnexpected:
    case CloudError::Kind::kOther: break;
  }
  return std::unexpected(t("cloud-save-failed"));
}

CloudResult report_calls(const CloudSide& side, const std::vector<Call>& calls) {
  if (!side.cloud_on()) return {};
  Json list = Json::array();
  for (const Call& call : calls) list.push_back(call_json(call));
  Json body = Json::object();
  body["calls"] = std::move(list);
  auto answer = cloud_request(*side.cloud, "POST", "/v1/calls", body, true);
  if (!answer) return std::unexpected(answer.error().display());
  return {};
}

void sign_out(const CloudSide& side) {
  Cloud& cloud = *side.cloud;
  std::optional<Saved> taken;
  {
    std::lock_guard account_lock(cloud.account_file_lock());
    taken = cloud.take_saved();
    std::error_code ignored;
    std::filesystem::remove(cloud.account_file, ignored);
  }
  if (!taken || !taken->email) return;

  // The service is told on a thread of its own, with its own short limit, so that signing out never
  // waits for the network. Its outcome doesn't matter.
  core::HttpRequest notice =
      cloud_agent(cloud.limits.sign_out, cloud.limits).request("POST", cloud.base_url + "/api/auth/sign-out");
  notice.max_body_bytes = kAnswerCap;
  notice.bearer_token = taken->token;
  notice.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  notice.body = "{}";
  try {
    core::start_detached_thread("vz-sign-out", [notice = std::move(notice)] { (void)core::http_request(notice); });
  } catch (const std::system_error& error) {
    core::log_line(core::kAppLog, fmt::format("sign-out notice: {}", error.what()));
  }
}

std::optional<std::string> signed_in(const CloudSide& side) {
  if (!side.cloud->signed_in()) return std::nullopt;
  return side.cloud->user_id();
}

std::vector<std::filesystem::path> uploader_status(const std::filesystem::path& recordings) {
  std::vector<std::filesystem::path> waiting;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(recordings, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.ends_with("_onboard") && it->is_directory(ec) && !it->is_symlink(ec)) waiting.push_back(it->path());
  }
  return waiting;
}

}  // namespace vz::collect
