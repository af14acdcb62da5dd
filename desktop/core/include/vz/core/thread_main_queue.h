#pragma once
// A MainQueue whose "main thread" is a thread of its own ("vz-main"): for tests and tools that
// need posted tasks to run by themselves, without an event loop.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "vz/core/main_queue.h"

namespace vz::core {

class ThreadMainQueue final : public MainQueue {
 public:
  ThreadMainQueue();
  // Runs everything posted so far (and what those tasks post), then ends the thread.
  ~ThreadMainQueue() override;
  ThreadMainQueue(const ThreadMainQueue&) = delete;
  ThreadMainQueue& operator=(const ThreadMainQueue&) = delete;

  void post(Task task) override;

  // True on the queue's own thread.
  bool on_queue_thread() const;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::jthread thread_;  // last: starts once the rest exists
};

}  // namespace vz::core
