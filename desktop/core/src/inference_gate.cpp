#include "vz/core/inference_gate.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace vz::core {
namespace {

struct ExitClosings {
  std::mutex mutex;
  std::vector<std::pair<InferenceGate*, std::chrono::milliseconds>> newest_last;
};

ExitClosings& exit_closings() {
  static ExitClosings* const closings = new ExitClosings;  // never destroyed: exit handlers read it
  return *closings;
}

// One exit handler per registration, all this function: handlers run newest first, so each takes
// the newest registration left.
void close_newest() {
  ExitClosings& closings = exit_closings();
  std::pair<InferenceGate*, std::chrono::milliseconds> newest;
  {
    std::lock_guard lock(closings.mutex);
    if (closings.newest_last.empty()) return;
    newest = closings.newest_last.back();
    closings.newest_last.pop_back();
  }
  (void)newest.first->close(newest.second);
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

void close_at_exit(InferenceGate& gate, std::chrono::milliseconds bound) {
  ExitClosings& closings = exit_closings();
  std::lock_guard lock(closings.mutex);
  closings.newest_last.emplace_back(&gate, bound);
  if (std::atexit(close_newest) != 0) closings.newest_last.pop_back();
}

}  // namespace vz::core
