#include "vz/eyetrain/training_gate.h"

#include <mutex>

namespace vz::eyetrain {

core::InferenceGate& eye_training_gate() {
  static core::InferenceGate* const gate = new core::InferenceGate;
  return *gate;
}

void close_eye_training_at_exit(TrainingMilestone reached) {
  static std::once_flag loaded;
  static std::once_flag stepped;
  // A step takes about 0.7 s on a quiet machine, but beside busy work at normal priority it has taken
  // well over 10 s: the exit waits for it however long, since the library torn down under it crashes
  // the process.
  std::call_once(reached == TrainingMilestone::kLibraryLoaded ? loaded : stepped,
                 [] { core::close_at_exit(eye_training_gate()); });
}

}  // namespace vz::eyetrain
