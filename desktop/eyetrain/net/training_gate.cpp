#include "vz/eyetrain/training_gate.h"

#include <mutex>

namespace vz::eyetrain {
namespace {

// A step takes about 0.7 s on a quiet machine but several seconds on a loaded one (three trainings
// side by side went past 2 s); the exit waits for it rather than tear the library down under it.
constexpr std::chrono::milliseconds kExitWait{10000};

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
