#pragma once
// What the face-model (look) and hair-model workers share: their waits and clock, the tries of a
// model fetch, the model load, the app's copy of a service job, and a look's model sliders.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "vz/app/state/app_state.h"
#include "vz/app/state/jobs.h"
#include "vz/collect/cloud/jobs.h"
#include "vz/core/error.h"

namespace vz::app {

// The waits and the clock of the look workers, replaceable so tests run them in no time.
struct LookTimers {
  std::function<void(std::chrono::milliseconds)> sleep;
  // Seconds since 1970; none when the clock reads earlier.
  std::function<std::optional<std::uint64_t>()> unix_now;
};
// Installs timers for every later wait; members left empty keep the real ones.
void set_look_timers(LookTimers timers);
void look_sleep(std::chrono::milliseconds wait);
std::optional<std::uint64_t> look_unix_now();

// A job the service answered "ready" for may need a while before its model can be fetched: one
// try at once, then more after a wait each (the face and the hair model alike).
inline constexpr int kModelTries = 11;
inline constexpr std::chrono::seconds kModelTryGap{3};

// Loads a face model file into the engine unless it is the one loaded last (one memory with the
// push step's loader). Fails with an error text when the engine refused it; the path is
// remembered only after a success.
[[nodiscard]] std::expected<void, vz::core::Error> load_look_model(Backend& backend,
                                                                   const std::filesystem::path& model);

// The app's copy of a service job.
Job app_job(const vz::collect::JobStatus& status);

// Names `model` with amount 100 in a look's sliders: the current sliders when `look` is current
// (one undo step, none when they name it already), else that stored look's, without undo.
void set_look_model_values(AppState& state, const std::string& look, const std::string& model);

}  // namespace vz::app
