#pragma once
// The voice list's background work.
// - The pitch watch: every 20 seconds it reads the loaded voice's automatic-shift report and, once
//   it rests on at least 800 voiced frames, stores the user's typical pitch in that voice's `herHz`
//   through the push step, so that the voice's next load starts its shift from it. Never reloads
//   the voice (the wanted voice ignores `herHz`). The process runs it on a thread of its own.
// - The making watch: a voice the service is making is polled every 30 seconds through the voice
//   download; its expected duration is kept current, and once it is ready its models are compiled
//   ahead, it becomes ready and is chosen. A failure is stored in the voice. A voice without a
//   cloud job simply becomes ready when its expected time has passed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vz/app/state/voice_clock.h"
#include "vz/app/voice/voice_fetch.h"
#include "vz/collect/cloud/ai.h"
#include "vz/voices/loaded_voice.h"

namespace vz::app {

struct App;

// How the watch waits; tests give their own.
using WatchSleep = std::function<void(std::chrono::milliseconds)>;

// One look at the report (without the wait).
void pitch_watch_pass(const std::shared_ptr<App>& app, voices::LoadedVoiceSlot& slot);
// Waits 20 s, then looks, forever.
[[noreturn]] void pitch_watch(const std::shared_ptr<App>& app, voices::LoadedVoiceSlot& slot, const WatchSleep& sleep);

// What the making watch reaches outside itself; empty members are the product's.
struct MakingWatchPorts {
  std::function<std::shared_ptr<vz::collect::VoiceCloud>()> cloud;         // default: the app's voice door
  std::function<std::optional<VoiceDownloadSettings>()> settings;          // default: set at start-up
  VoiceClock clock;                                                        // waits and wall time
  std::function<void(const std::vector<std::filesystem::path>&)> compile;  // default: compile_voice_ahead
  const voices::Manifest* app_sets = nullptr;                              // default: the built-in manifest
  // Starts an unnamed detached thread; default: start_detached_thread.
  std::function<void(std::function<void()>)> spawn;
};

// Starts the right watch for a voice that is making: a cloud job is followed on a thread of its
// own (once per voice; "standin-" jobs not at all); a voice without a job becomes ready after
// `seconds_left`. Returns at once. The product's watch_voice_job (below) is this on its own ports.
void watch_voice_job_on(const std::shared_ptr<App>& app, const std::string& voice_id, std::uint64_t seconds_left,
                        const MakingWatchPorts& ports);
void watch_voice_job(const std::shared_ptr<App>& app, const std::string& voice_id, std::uint64_t seconds_left);
// The pitch watch on the loaded voice's slot, on the calling thread, forever.
void start_voice_watch(const std::shared_ptr<App>& app);
// The watch of a cloud voice; runs until the voice is no longer making, then frees its id.
void follow_voice_making(const std::shared_ptr<App>& app, const std::string& voice_id, const std::string& job,
                         const MakingWatchPorts& ports = {});
// Loads a newly arrived voice once, under the load lock, so that its compiled models are in the
// cache before it is first played; prints how it went, never fails.
void compile_voice_ahead(const std::vector<std::filesystem::path>& folders, const VoiceClock& clock = {});

// Whether a making watch follows this voice now.
bool voice_is_watched(const std::string& voice_id);

}  // namespace vz::app
