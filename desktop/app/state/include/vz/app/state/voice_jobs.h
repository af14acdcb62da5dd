#pragma once
// The service's voice jobs as the voice code and the chat's voice rounds follow them: the path of
// a voice, its state, cancelling its job, and the user's words for a failed voice request.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vz/collect/cloud/ai.h"
#include "vz/core/json.h"

namespace vz::app {

// "/v1/voices/<id>"; the text of "voice-cloud-failed" for an id that may not stand in a path
// (1 to 80 of letters, digits, "-", "." and "_", and not "." or "..").
std::expected<std::string, std::string> voice_path(std::string_view id);

struct VoiceJobState {
  enum class Kind : std::uint8_t { kReady, kMaking, kFailed, kGone };
  Kind kind = Kind::kMaking;
  vz::core::Json answer;    // ready: the whole answer
  std::uint64_t eta_s = 0;  // making: the service's estimate, 0 when it gives none
  std::string message;      // failed: the user's text
};

// GET /v1/voices/<id>: the job's state, or a user text.
std::expected<VoiceJobState, std::string> get_job(vz::collect::VoiceCloud& cloud, std::string_view id);

// Asks the service to cancel a voice's cloud job; nothing for none, an empty or a "standin-" id,
// or without a signed-in cloud. Failures are logged, never reported.
void post_job_cancel(vz::collect::VoiceCloud* cloud, const std::optional<std::string>& id);
// The same, as the body of a short-lived thread of its own.
void cancel_job(vz::collect::VoiceCloud* cloud, const std::optional<std::string>& id);

// The user's text for a failed voice request.
std::string voice_cloud_error(std::uint16_t status, const vz::core::Json& answer);

// Jobs made on the device begin with this and are never sent to the service.
inline constexpr std::string_view kLocalJobPrefix = "standin-";

}  // namespace vz::app
