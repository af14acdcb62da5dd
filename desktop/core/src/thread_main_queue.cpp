#include "vz/core/thread_main_queue.h"

#include <utility>

#include "vz/core/log.h"
#include "vz/core/thread.h"

namespace vz::core {

ThreadMainQueue::ThreadMainQueue() : thread_(start_named_thread("vz-main", [this](std::stop_token) { run(); })) {}

ThreadMainQueue::~ThreadMainQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void ThreadMainQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

bool ThreadMainQueue::on_queue_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

void ThreadMainQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to run
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      log_line(kAppLog, "main-thread task failed: " + describe_exception(std::current_exception()));
    }
    task = nullptr;
    lock.lock();
  }
}

}  // namespace vz::core
