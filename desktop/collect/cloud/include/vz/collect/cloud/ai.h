#pragma once
// The two doors through which the chat coach and the voice code reach the service: AiCloud for
// the AI relay (/v1/ai/look, /v1/ai/picture) and VoiceCloud for the voice endpoints and plain
// downloads. The cloud client implements them; callers see a status with a JSON value, or a
// failure text meant for the user.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vz/core/json.h"

namespace vz::collect {

// The service answered: its status (a non-success one included) and the answer as JSON.
struct CloudReply {
  std::uint16_t status = 0;
  core::Json value;
};

class AiCloud {
 public:
  virtual ~AiCloud() = default;
  // An account token is held.
  virtual bool signed_in() = 0;
  // POSTs `body` to /v1/ai/picture (picture) or /v1/ai/look; blocks until the answer.
  virtual std::expected<CloudReply, std::string> ai(bool picture, core::Json body) = 0;
};

// Receives a download's bytes as they come; a failure text stops the download.
using ByteWriter = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

class VoiceCloud {
 public:
  virtual ~VoiceCloud() = default;
  virtual bool signed_in() = 0;
  // An authorised request with the user's language. `method` "GET", "DELETE", else a POST.
  virtual std::expected<CloudReply, std::string> request(const std::string& method, const std::string& path,
                                                         std::optional<core::Json> body) = 0;
  // A GET of a path of the API, or of an address (the token goes only to the API host), copied
  // into `write` as it comes; a failure text is the error's own, not a catalogue message.
  virtual std::expected<void, std::string> download(const std::string& target, const ByteWriter& write) = 0;
};

struct CloudSide;

// The doors over the side's one Cloud; none when the cloud is off for the run. Each holds the
// client and the app's text hooks, and may be used from any thread.
std::shared_ptr<AiCloud> make_ai_cloud(const CloudSide& side);
std::shared_ptr<VoiceCloud> make_voice_cloud(const CloudSide& side);

// Whether VoiceCloud::request may send to `path`: a path that begins with "/v1/voices" (at least
// those ten bytes), or exactly "/v1/jobs/{id}/cancel" with an id of 1-80 of [A-Za-z0-9._-]; never
// one with a NUL or a "." or ".." segment, which the transport would fold into another endpoint.
bool is_voice_path(std::string_view path);

// The process-wide voice door: set once at start-up when the app has a cloud client; none
// otherwise. Later sets are ignored. The door stays until the process is gone, so threads still
// running while it exits find it.
void set_voice_cloud(std::shared_ptr<VoiceCloud> cloud);
std::shared_ptr<VoiceCloud> voice_cloud();

}  // namespace vz::collect
