#pragma once
// The voice samples the service offers (listed voices and a round's samples), and cancelling a
// voice round's cloud job without making the command wait.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>
#include <optional>
#include <string>

#include "vz/collect/cloud/ai.h"
#include "vz/core/json.h"

namespace vz::app {

// A voice sample is a few seconds of WAV; a download or a file far beyond that is not one.
inline constexpr std::size_t kMaxSampleBytes = std::size_t{32} << 20;

// The WAV at `url`: at most kMaxSampleBytes, starting "RIFF". None when the download fails (the
// transport's words go to the log as "voice sample {id}: ...") or the bytes are no WAV; the
// caller gives the user its own words for that.
std::optional<std::vector<std::uint8_t>> download_voice_sample(vz::collect::VoiceCloud& cloud, const std::string& url,
                                                               const std::string& id);

// The 36 level bars (3..24) of a voice sample: 16-bit little-endian PCM after a 44-byte header,
// cut into at most 36 chunks; each bar is the square root of its chunk's peak over the loudest
// peak, times 21, plus 3.
std::array<std::uint8_t, 36> wav_bars(std::span<const std::uint8_t> wav);

// The service's ready voices matching the words: its "voices" array as it sent it (empty when it
// sent none), or a user text.
std::expected<vz::core::Json, std::string> voice_list(const std::string& q, const std::optional<std::string>& about,
                                                      vz::collect::VoiceCloud* cloud);

// A listed voice's sample (a WAV), kept in memory for the rest of the process once fetched.
std::expected<std::vector<std::uint8_t>, std::string> voice_list_sample(const std::string& id,
                                                                        vz::collect::VoiceCloud* cloud);

// Starts one detached, unnamed thread running voice_cancel_thread when there is a job to cancel
// (given, not empty, not made on the device) and `cloud` is there and signed in; otherwise only
// drops the id. Returns at once.
void spawn_voice_cancel(std::optional<std::string> job,
                        std::shared_ptr<vz::collect::VoiceCloud> cloud = vz::collect::voice_cloud());

// Asks the service to cancel the job; the answer and any failure are ignored.
void voice_cancel_thread(const std::shared_ptr<vz::collect::VoiceCloud>& cloud, const std::string& job);

}  // namespace vz::app
