#pragma once
// The main-thread queue: closures that must run on the UI thread, run there one at a time in
// the order they were posted.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vz::core {

class MainQueue {
 public:
  using Task = std::move_only_function<void()>;
  virtual ~MainQueue() = default;

  // Queues `task` to run on the main thread after everything posted before it. Safe from any
  // thread, the main thread and running tasks included; never blocks and never runs the task
  // itself. A task that throws is logged; the tasks after it still run.
  virtual void post(Task task) = 0;
};

// For tests: tasks wait until the test runs them, on the test's own thread.
class ManualMainQueue final : public MainQueue {
 public:
  void post(Task task) override;

  // Runs the oldest task; false when none was waiting.
  bool run_one();

  // Runs tasks until none is waiting, also those posted meanwhile; answers how many ran.
  std::size_t run_all();

  std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Task> queue_;
};

}  // namespace vz::core
