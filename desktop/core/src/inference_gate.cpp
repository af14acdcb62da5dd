#include "vz/core/inference_gate.h"

#include <cstdlib>
#include <optional>
#include <vector>

namespace vz::core {
namespace {

struct ExitClosing {
  InferenceGate* gate = nullptr;
  std::optional<std::chrono::milliseconds> bound;  // none: until the stretches inside have left
};

struct ExitClosings {
  std::mutex mutex;
  std::vector<ExitClosing> newest_last;
};

ExitClosings& exit_closings() {
  static ExitClosings* const closings = new ExitClosings;  // never destroyed: exit handlers read it
  return *closings;
}

// One exit handler per registration, all this function: handlers run newest first, so each takes
// the newest registration left.
void close_newest() {
  ExitClosings& closings = exit_closings();
  ExitClosing newest;
  {
    std::lock_guard lock(closings.mutex);
    if (closings.newest_last.empty()) return;
    newest = closings.newest_last.back();
    closings.newest_last.pop_back();
  }
  if (newest.bound) {
    (void)newest.gate->close(*newest.bound);
  } else {
    newest.gate->close();
  }
}

void add_exit_closing(ExitClosing closing) {
  ExitClosings& closings = exit_closings();
  std::lock_guard lock(closings.mutex);
  closings.newest_last.push_back(closing);
  if (std::atexit(close_newest) != 0) closings.newest_last.pop_back();
}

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

void InferenceGate::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  changed_.wait(lock, [this] { return inside_ == 0; });
}

void close_at_exit(InferenceGate& gate, std::chrono::milliseconds bound) { add_exit_closing({&gate, bound}); }

void close_at_exit(InferenceGate& gate) { add_exit_closing({&gate, std::nullopt}); }

}  // namespace vz::core
