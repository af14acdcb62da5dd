#pragma once
// The voice threads are detached, so they may still be running a model when the process exits,
// while the inference runtime's own static state is being destroyed under them. Every stretch of
// voice inference (a load with its warm-up, converting blocks, dropping a model) passes this gate.
// At exit the gate closes: it waits a little for the stretches inside, and any thread that comes
// to the gate later stays parked there until the process is gone, touching nothing.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vz::voices {

class InferenceGate {
 public:
  class Pass {
   public:
    explicit Pass(InferenceGate& gate) : gate_(&gate) {}
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() { gate_->leave(); }

   private:
    InferenceGate* gate_;
  };

  // Parks the calling thread for good once the gate is closed.
  [[nodiscard]] Pass enter();
  // Closes the gate and waits up to `bound` for the stretches inside; true when none is left.
  bool close(std::chrono::milliseconds bound);

 private:
  void leave();

  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool closed_ = false;
};

// The voice threads' gate; never destroyed, since parked threads wait on it.
InferenceGate& voice_inference_gate();
// Has the process close the gate when it exits. Called once the runtime has run a model: the exit
// handlers run newest first, so the gate then closes before the runtime's state made so far goes.
void close_voice_inference_at_exit();

}  // namespace vz::voices
