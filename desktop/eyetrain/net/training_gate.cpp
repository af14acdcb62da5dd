#include "vz/eyetrain/training_gate.h"

#include <mutex>

namespace vz::eyetrain {
namespace {

constexpr std::chrono::milliseconds kExitWait{2000};  // longer than a step takes

}  // namespace

core::InferenceGate& eye_training_gate() {
  static core::InferenceGate* const gate = new core::InferenceGate;
  return *gate;
}

void close_eye_training_at_exit(TrainingMilestone reached) {
  static std::once_flag loaded;
  static std::once_flag stepped;
  std::call_once(reached == TrainingMilestone::kLibraryLoaded ? loaded : stepped,
                 [] { core::close_at_exit(eye_training_gate(), kExitWait); });
}

}  // namespace vz::eyetrain
