#pragma once
// The eye training job: from the kept eye take to a personal eye-contact model. It collects the
// take's samples, trains from the shipped starting pack (resuming a checkpoint), exports the
// candidate into the shipped template, scores it and the stock model on the take's held-out frames,
// and keeps the candidate as eye_contact_personal.onnx when it wins. Its outcome is in the eye
// folder's files, the status fields it shares with the eye takes, and its standard-error lines.
//
// Thread: the detached "eye-train" thread, at a lowered priority. It pauses while the busy test says
// yes (a call), and stops at its next check once the generation has moved on (a new take, a
// deletion).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vz/engine/eyetune.h"
#include "vz/eyetrain/trainer.h"

namespace vz::eyetrain {

inline constexpr std::string_view kStoppedText = "stopped";
// Library threads of a training: the engine keeps the rest of the machine.
inline constexpr int kTrainingThreads = 4;

// The status fields the job shares with the eye takes, and the lock that guards the eye folder's
// model files against a deletion.
struct EyeTrainingShared {
  std::atomic<std::uint64_t>* generation = nullptr;
  std::atomic<std::int32_t>* progress = nullptr;  // per mille, -1 when no training runs
  std::atomic<std::int32_t>* eta_s = nullptr;     // -1 when not known
  std::atomic<bool>* training_paused = nullptr;
  std::mutex* file_lock = nullptr;
  std::shared_ptr<void> owner;  // keeps the fields alive for the job
};

struct EyeTrainingArgs {
  std::filesystem::path eye_dir;
  std::filesystem::path models_dir;
  EyeTrainingShared shared;
  std::function<bool()> busy;
  std::uint64_t generation = 0;
  // Tests only: the product always trains with the defaults, waits 2 s and reads the steady clock.
  TrainConfig config;
  std::chrono::milliseconds busy_sleep{2000};
  std::function<double()> now_s;  // seconds on a monotonic clock
};

// The thread body. Never throws.
void run_eye_training(const EyeTrainingArgs& args);

// Waits in busy_sleep steps while the busy test says yes, with training paused set meanwhile; fails
// with "stopped" once the generation has moved on.
[[nodiscard]] std::expected<void, std::string> wait_while_busy(const EyeTrainingArgs& args);

// result.json: {"kept":…,"why":…,"c2":…,"own":…,"seconds":…}, scores of too few frames as null.
[[nodiscard]] std::string eye_result_json(bool kept, const std::string& why, const std::optional<engine::EyeScore>& c2,
                                          const std::optional<engine::EyeScore>& own, double seconds);

}  // namespace vz::eyetrain
