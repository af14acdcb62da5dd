#pragma once
// The pitch watch: every 20 seconds it reads the loaded voice's automatic-shift report and, once it
// rests on at least 800 voiced frames, stores the user's typical pitch in that voice's `herHz`
// through the push step, so that the voice's next load starts its shift from it. Never reloads the
// voice (the wanted voice ignores `herHz`). The process runs it on a thread of its own.
#include <chrono>
#include <functional>
#include <memory>

#include "vz/voices/loaded_voice.h"

namespace vz::app {

struct App;

// How the watch waits; tests give their own.
using WatchSleep = std::function<void(std::chrono::milliseconds)>;

// One look at the report (without the wait).
void pitch_watch_pass(const std::shared_ptr<App>& app, voices::LoadedVoiceSlot& slot);
// Waits 20 s, then looks, forever.
[[noreturn]] void pitch_watch(const std::shared_ptr<App>& app, voices::LoadedVoiceSlot& slot, const WatchSleep& sleep);

}  // namespace vz::app
