#pragma once
// A chat's voice rounds: asking the service for a round's samples, following its job until they
// can be downloaded, and keeping them (or the failure) in the round.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vz/app/state/chat_store.h"
#include "vz/app/state/voice_clock.h"
#include "vz/collect/cloud/ai.h"
#include "vz/core/json.h"
#include "vz/core/error.h"

namespace vz::app {

// One attempt at a round's samples: what it read from the round when it took it.
struct VoiceAttempt {
  std::string look;
  std::uint32_t round = 0;
  std::uint32_t asks = 0;  // the round's "asks" this attempt set; a different one supersedes it
  std::string brief;
  std::optional<std::string> job;         // the job the round had when it was taken
  std::optional<vz::core::Json> base;     // the recipe of the sample the round starts from
  std::optional<std::string> posted_job;  // the last job this attempt posted
};

// A sample ready to keep: its WAV, its level bars and its recipe.
struct NewSample {
  std::vector<std::uint8_t> wav;
  std::vector<std::uint8_t> bars;
  vz::core::Json recipe = vz::core::Json::object();
};
using SampleBatch = std::expected<std::vector<NewSample>, std::string>;

// The lock key of a look's voice work: the look id, NUL, "voice".
std::string voice_lock_key(const std::string& look);

// The body of chat_voice_samples: takes the round (`round`, or the latest one waiting when none),
// asks for its samples and keeps the outcome in it. Holds the look's voice lock throughout. A
// failure kept in the round is also the answer.
std::expected<void, std::string> make_voice_samples(ChatStore& store, const std::string& look,
                                                    std::optional<std::uint32_t> round,
                                                    const std::shared_ptr<vz::collect::VoiceCloud>& cloud,
                                                    const VoiceClock& clock = {});

// POSTs a job request: its job id, none when the service doesn't offer it (a 404 that isn't about
// a sample), or a user text.
std::expected<std::optional<std::string>, std::string> post_voice_job(vz::collect::VoiceCloud& cloud,
                                                                      const std::string& path,
                                                                      const vz::core::Json& body);

// POST /v1/voices/samples for the attempt's round; a job id is recorded in the round.
std::expected<std::optional<std::string>, std::string> post_voice_samples(ChatStore& store, VoiceAttempt& attempt,
                                                                          vz::collect::VoiceCloud& cloud,
                                                                          const std::optional<std::string>& from);

// Records `job` as the round's job while the round is still the attempt's.
void set_round_job(ChatStore& store, VoiceAttempt& attempt, const std::optional<std::string>& job);

// The round is gone or was asked again (or cancelled) since the attempt took it.
bool round_superseded(ChatStore& store, const VoiceAttempt& attempt);

// Keeps a round's samples (as v<round>-<k>.wav in the chat folder) or its failure, when the round
// is still at `asks`. Fails with the failure it kept, if any.
[[nodiscard]] std::expected<void, vz::core::Error> store_voice_samples(ChatStore& store, const std::string& look,
                                                                       std::uint32_t round, std::uint32_t asks,
                                                                       const SampleBatch& batch);

}  // namespace vz::app
