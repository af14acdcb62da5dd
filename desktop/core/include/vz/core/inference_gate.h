#pragma once
// Detached threads may still be running a model when the process exits, while the inference
// runtime's own static state is being destroyed under them. Every stretch of such work (a load, a
// step, dropping a model) passes a gate. At exit the gate closes: it waits for the stretches inside
// (a little, or until they have left), and any thread that comes to the gate later stays parked there
// until the process is gone, touching nothing.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vz::core {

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
  // Closes the gate and waits until no stretch is inside.
  void close();

 private:
  void leave();

  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool closed_ = false;
};

// Has the process close `gate` when it exits, waiting up to `bound`. The exit handlers run newest
// first, so called once the runtime behind the gate has made its state, the gate closes before that
// state goes. Every call adds a handler; the gate must outlive the process (parked threads wait on it).
void close_at_exit(InferenceGate& gate, std::chrono::milliseconds bound);
// The same, waiting until the stretches inside have left, however long they take: for work that
// always ends, whose runtime the exit must not tear down under it. A stretch must never enter the
// gate again from inside, or the exit waits for good.
void close_at_exit(InferenceGate& gate);

}  // namespace vz::core
