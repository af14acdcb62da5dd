#include "vz/core/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "vz/core/log.h"
#include "vz/core/thread.h"

namespace vz::core {
namespace {

using Task = Runtime::Task;

void run_task(Task& task) noexcept {
  try {
    task();
  } catch (...) {
    try {
      log_line(kAppLog, "task failed: " + describe_exception(std::current_exception()));
    } catch (...) {
    }
  }
}

// A fixed set of threads taking tasks from one first-in-first-out queue.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t count) {
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      threads_.push_back(start_named_thread("vz-worker", [this](std::stop_token stop) { run(std::move(stop)); }));
    }
  }

  ~WorkerPool() { stop(); }

  void post(Task task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // `task` is destroyed after the lock is released
    queue_.push_back(std::move(task));
    cv_.notify_one();
  }

  void stop() {
    std::deque<Task> dropped;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      dropped.swap(queue_);
    }
    cv_.notify_all();
    dropped.clear();   // before the joins: a running task may wait for what these hold
    threads_.clear();  // joins
  }

 private:
  // The stop token matters only when the constructor fails half-way and the threads started so
  // far are joined without stop().
  void run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, stop, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_ || stop.stop_requested()) return;
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_task(task);
      task = nullptr;  // its captures go before the lock is taken again
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;  // touched only by the constructor and stop()
};

// Threads started on demand up to a cap; a thread idle for the idle time ends.
//
// `idle_` counts waiting threads that no post has claimed yet; a post that finds one claims it
// (`idle_` down, `claimed_` up) and wakes a waiter, which takes the claim. So each task either
// has a thread on its way or a new thread, and only at the cap does it wait for a busy one.
class BlockingPool {
 public:
  BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_time)
      : max_threads_(std::max<std::size_t>(max_threads, 1)), idle_time_(idle_time) {}
  ~BlockingPool() { stop(); }

  void post(Task task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // `task` is destroyed after the lock is released
    queue_.push_back(std::move(task));
    if (idle_ > 0) {
      --idle_;
      ++claimed_;
      cv_.notify_one();
    } else if (threads_.size() < max_threads_) {
      start_thread();
    }
  }

  void stop() {
    std::deque<Task> dropped;
    std::list<std::jthread> running;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;  // from now on no thread touches threads_
      dropped.swap(queue_);
      running.swap(threads_);
    }
    cv_.notify_all();
    dropped.clear();  // before the joins: a running task may wait for what these hold
    running.clear();  // joins
  }

 private:
  using Slot = std::list<std::jthread>::iterator;

  // Called with mutex_ held; the new thread waits for it before reading its slot.
  void start_thread() {
    Slot slot = threads_.emplace(threads_.end());
    try {
      *slot = start_named_thread("vz-blocking", [this, slot](std::stop_token) { run(slot); });
    } catch (const std::system_error& e) {
      threads_.erase(slot);
      log_line(kAppLog, std::string("couldn't start a blocking thread: ") + e.what());
    }
  }

  void run(Slot self) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_) return;
      if (!queue_.empty()) {
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run_task(task);
        task = nullptr;
        lock.lock();
        continue;
      }
      if (!wait_for_claim(lock)) break;
    }
    // Idle for too long: nobody waits for this thread, so it lets go of its own handle and ends.
    // Handed to the pool for joining instead, it would stay unjoined until the next post, and
    // for good in the shared runtime that gets none. Past the unlock it touches nothing of ours.
    self->detach();
    threads_.erase(self);
  }

  // Waits as an idle thread. True when a post claimed this thread (or another reason to look
  // at the queue came up), false when the idle time ran out; returns at once when stopping.
  bool wait_for_claim(std::unique_lock<std::mutex>& lock) {
    ++idle_;
    const auto deadline = std::chrono::steady_clock::now() + idle_time_;
    for (;;) {
      bool timed_out = cv_.wait_until(lock, deadline) == std::cv_status::timeout;
      if (stopping_) return true;
      if (claimed_ > 0) {
        --claimed_;
        return true;
      }
      if (timed_out) break;
    }
    --idle_;
    return !queue_.empty();  // a task that nobody claimed a thread for: take it rather than end
  }

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_time_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  std::size_t idle_ = 0;
  std::size_t claimed_ = 0;
  bool stopping_ = false;
  std::list<std::jthread> threads_;  // live threads, each knows its own slot
};

std::size_t worker_count(std::size_t asked) {
  if (asked > 0) return asked;
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

struct Runtime::State {
  explicit State(const RuntimeOptions& options)
      : workers(worker_count(options.workers)), blocking(options.max_blocking_threads, options.blocking_idle_ms) {}
  WorkerPool workers;
  BlockingPool blocking;
  std::mutex shutdown_mutex;
};

Runtime::Runtime(RuntimeOptions options) : state_(std::make_unique<State>(options)) {}

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::shared() {
  // Never destroyed: tasks may still be running when the process exits.
  static Runtime* const runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(Task task) { state_->workers.post(std::move(task)); }

void Runtime::spawn_blocking(Task task) { state_->blocking.post(std::move(task)); }

void Runtime::shutdown() {
  std::lock_guard lock(state_->shutdown_mutex);
  state_->workers.stop();
  state_->blocking.stop();
}

}  // namespace vz::core
