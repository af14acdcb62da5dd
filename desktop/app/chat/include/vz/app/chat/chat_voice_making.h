#pragma once
// Making a voice of the voice list from a voice round: from its picked sample (in the cloud, or
// on the device from the sample's control values), or from a ready voice of the service.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "vz/app/state/app_state.h"
#include "vz/app/chat/chat_view.h"
#include "vz/collect/cloud/ai.h"
#include "vz/core/json.h"

namespace vz::app {

// Hands a new voice to the voice code, which follows its job for the given seconds.
using WatchVoiceJob = std::function<void(const std::shared_ptr<App>&, const std::string& voice, std::uint64_t seconds)>;

// How long a voice made on the device takes: VZ_VOICE_MAKE_S (digits, one "+" allowed), else 2700.
std::uint64_t voice_make_seconds();

// Adds a voice being made at the end of the list, its name made unique with " 2", " 3"...;
// answers its id ("v", then the milliseconds and a process-wide counter in hex).
std::string add_chat_voice(Voices& voices, const std::string& name, const std::string& brief,
                           const vz::core::Json& values, const std::string& job, std::uint64_t seconds,
                           std::optional<std::int64_t> now_ms = std::nullopt);

// The body of chat_voice_create: a voice from the round's picked sample.
std::expected<ChatView, std::string> make_chat_voice(const std::shared_ptr<App>& app, const std::string& look,
                                                     std::uint32_t round, const std::string& name,
                                                     const std::shared_ptr<vz::collect::VoiceCloud>& cloud,
                                                     const WatchVoiceJob& watch);

// The cloud step of a ready voice: its job id and making time, or a user text.
std::expected<std::pair<std::string, std::uint64_t>, std::string> start_ready_voice(
    const std::string& id, const std::shared_ptr<vz::collect::VoiceCloud>& cloud);

// The body of chat_voice_ready: the ready voice `id` for the round, named `name`.
std::expected<ChatView, std::string> chat_voice_ready(const std::shared_ptr<App>& app, const std::string& look,
                                                      std::uint32_t round, const std::string& id,
                                                      const std::string& name,
                                                      const std::shared_ptr<vz::collect::VoiceCloud>& cloud,
                                                      const WatchVoiceJob& watch);

}  // namespace vz::app
