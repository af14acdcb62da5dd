#pragma once
// The "eye-train" thread is detached, so a training may still be running when the process exits,
// while the tensor library's and the inference runtime's static state is being destroyed. Every
// stretch of the job that runs either (the trainer's set-up, each step, a checkpoint, the export,
// dropping the trainer, loading, running and dropping the scored models) passes this gate. At exit
// it closes: the exit waits for the stretch inside to end, and the job stops at its next one.
#include <memory>
#include <utility>

#include "vz/core/inference_gate.h"

namespace vz::eyetrain {

// Never destroyed, since parked threads wait on it.
core::InferenceGate& eye_training_gate();

// The points after which the library holds state the job's later stretches use. Exit handlers run
// newest first, so the gate's closing, registered at each point once per process, comes before that
// state goes.
enum class TrainingMilestone { kLibraryLoaded, kFirstStep };
void close_eye_training_at_exit(TrainingMilestone reached);

// Runs `fn` as one stretch through the gate.
template <typename Fn>
decltype(auto) through_training_gate(Fn&& fn) {
  auto pass = eye_training_gate().enter();
  return std::forward<Fn>(fn)();
}

// Deletes through the gate: what holds library state is dropped as a stretch of its own.
struct DropThroughTrainingGate {
  template <typename T>
  void operator()(T* held) const {
    auto pass = eye_training_gate().enter();
    delete held;
  }
};
template <typename T>
using GatedHolder = std::unique_ptr<T, DropThroughTrainingGate>;

}  // namespace vz::eyetrain
