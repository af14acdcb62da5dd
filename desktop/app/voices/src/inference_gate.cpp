#include "vz/voices/inference_gate.h"

#include <cstdlib>

namespace vz::voices {
namespace {

constexpr std::chrono::milliseconds kExitWait{2000};  // far longer than a block takes

}  // namespace

InferenceGate::Pass InferenceGate::enter() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !closed_; });  // once closed, never wakes
  ++inside_;
  return Pass(*this);
}

void InferenceGate::leave() {
  std::lock_guard lock(mutex_);
  --inside_;
  changed_.notify_all();
}

bool InferenceGate::close(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  return changed_.wait_for(lock, bound, [this] { return inside_ == 0; });
}

InferenceGate& voice_inference_gate() {
  static InferenceGate* const gate = new InferenceGate;
  return *gate;
}

void close_voice_inference_at_exit() {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit([] { (void)voice_inference_gate().close(kExitWait); }); });
}

}  // namespace vz::voices
