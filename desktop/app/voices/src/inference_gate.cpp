#include "vz/voices/inference_gate.h"

namespace vz::voices {
namespace {

// Far longer than a block takes (about 0.2 s), with room for a machine under heavy load; the
// eye training's exit waits as long.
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
