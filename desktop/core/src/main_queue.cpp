#include "vz/core/main_queue.h"

#include <utility>

#include "vz/core/log.h"

namespace vz::core {

void ManualMainQueue::post(Task task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
}

bool ManualMainQueue::run_one() {
  Task task;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    task = std::move(queue_.front());
    queue_.pop_front();
  }
  try {
    task();
  } catch (...) {
    log_line(kAppLog, "main-thread task failed: " + describe_exception(std::current_exception()));
  }
  return true;
}

std::size_t ManualMainQueue::run_all() {
  std::size_t ran = 0;
  while (run_one()) ++ran;
  return ran;
}

std::size_t ManualMainQueue::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace vz::core
