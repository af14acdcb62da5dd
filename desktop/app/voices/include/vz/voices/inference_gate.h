#pragma once
// The voice threads are detached, so they may still be running a model when the process exits.
// Every stretch of voice inference (a load with its warm-up, converting blocks, dropping a model)
// passes the voice's gate, which closes at exit.
#include "vz/core/inference_gate.h"

namespace vz::voices {

using core::InferenceGate;

// The voice threads' gate; never destroyed, since parked threads wait on it.
InferenceGate& voice_inference_gate();
// Has the process close the gate when it exits. Called once the runtime has run a model: the exit
// handlers run newest first, so the gate then closes before the runtime's state made so far goes.
void close_voice_inference_at_exit();

}  // namespace vz::voices
