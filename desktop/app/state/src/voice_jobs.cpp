// Following and cancelling the service's voice jobs.
#include "vz/app/state/voice_jobs.h"

#include <algorithm>

#include "vz/app/state/account_wake.h"
#include "vz/app/state/language.h"
#include "vz/collect/cloud/text.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"
#include "vz/core/unicode.h"

namespace vz::app {

using vz::core::Json;
using vz::core::t;

namespace {

bool is_voice_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::expected<std::string, std::string> voice_path(std::string_view id) {
  // "." and ".." pass the character rule but would be dot segments of the path.
  const bool ok = !id.empty() && id.size() <= 80 && id != "." && id != ".." &&
                  std::all_of(id.begin(), id.end(), is_voice_id_char);
  if (!ok) return std::unexpected(t("voice-cloud-failed"));
  return "/v1/voices/" + std::string(id);
}

std::expected<VoiceJobState, std::string> get_job(vz::collect::VoiceCloud& cloud, std::string_view id) {
  auto path = voice_path(id);
  if (!path) return std::unexpected(path.error());
  auto reply = cloud.request("GET", *path, std::nullopt);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status == 404) return VoiceJobState{VoiceJobState::Kind::kGone, {}, 0, {}};
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected(voice_cloud_error(reply->status, reply->value));
  }
  const Json& body = reply->value;
  const Json* state = body.is_object() && body.contains("state") ? &body["state"] : nullptr;
  if (state && *state == "failed") {
    VoiceJobState failed{VoiceJobState::Kind::kFailed, {}, 0, t("voice-cloud-failed")};
    if (body.contains("message") && body["message"].is_string() &&
        !body["message"].get_ref<const std::string&>().empty()) {
      // The service's sentence without the white space around it, in the user's words when known.
      failed.message = recognise_cloud_sentence(vz::core::trim_unicode(body["message"].get_ref<const std::string&>()));
    }
    return failed;
  }
  if (state && *state == "ready") return VoiceJobState{VoiceJobState::Kind::kReady, body, 0, {}};
  VoiceJobState making{VoiceJobState::Kind::kMaking, {}, 0, {}};
  if (body.is_object() && body.contains("eta_s") && body["eta_s"].is_number_unsigned()) {
    making.eta_s = body["eta_s"].get<std::uint64_t>();
  }
  return making;
}

void post_job_cancel(vz::collect::VoiceCloud* cloud, const std::optional<std::string>& id) {
  if (!id || id->empty() || id->starts_with(kLocalJobPrefix)) return;
  if (!cloud || !cloud->signed_in()) return;
  std::string error;
  if (auto path = voice_path(*id); !path) {
    error = path.error();
  } else if (auto reply = cloud->request("POST", "/v1/jobs/" + *id + "/cancel", std::nullopt); !reply) {
    error = reply.error();
  } else if (reply->status >= 200 && reply->status <= 299) {
    wake_account();
    return;
  } else {
    error = std::to_string(reply->status) + " " + vz::core::to_compact_json(reply->value);
  }
  vz::core::log_line(vz::core::kAppLog, "cancel voice job " + *id + ": " + error);
}

void cancel_job(vz::collect::VoiceCloud* cloud, const std::optional<std::string>& id) { post_job_cancel(cloud, id); }

std::string voice_cloud_error(std::uint16_t status, const Json&) {
  switch (status) {
    case 401:
    case 403: return t("cloud-signed-out");
    case 404: return t("voice-sample-gone");
    case 409: return t("voice-busy");
    default: return t("voice-cloud-failed");
  }
}

}  // namespace vz::app
