#include "vz/voices/inference_gate.h"

namespace vz::voices {
namespace {

// Far longer than a block takes; a loaded machine has been seen to take over 2 s for one, which
// let the exit reach the runtime's teardown with the block still inside.
constexpr std::chrono::milliseconds kExitWait{10000};

}  // namespace

InferenceGate& voice_inference_gate() {
  static InferenceGate* const gate = new InferenceGate;
  return *gate;
}

void close_voice_inference_at_exit() {
  static std::once_flag registered;
  std::call_once(registered, [] { core::close_at_exit(voice_inference_gate(), kExitWait); });
}

}  // namespace vz::voices
