#include "vz/core/timers.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "vz/core/log.h"
#include "vz/core/thread.h"

namespace vz::core {

// Whoever moves `state` away from kPending owns `task`: the timer thread to run it, cancel() to
// destroy it.
struct TimerHandle::Entry {
  enum class State { kPending, kStarted, kCancelled };
  explicit Entry(std::move_only_function<void()> t) : task(std::move(t)) {}
  std::atomic<State> state = State::kPending;
  std::move_only_function<void()> task;
};

bool TimerHandle::cancel() {
  if (!entry_) return false;
  auto expected = Entry::State::kPending;
  if (!entry_->state.compare_exchange_strong(expected, Entry::State::kCancelled)) return false;
  entry_->task = nullptr;
  return true;
}

struct Timers::State {
  using Key = std::pair<Clock::time_point, std::uint64_t>;  // deadline, then posting order

  std::mutex mutex;
  std::condition_variable_any cv;
  std::map<Key, std::shared_ptr<TimerHandle::Entry>> due;
  std::uint64_t posted = 0;
  std::jthread thread;  // joined by ~Timers before the rest goes

  void run(std::stop_token stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      if (due.empty()) {
        cv.wait(lock, stop, [&] { return !due.empty(); });
        continue;
      }
      const Clock::time_point first = due.begin()->first.first;
      if (Clock::now() < first) {
        // Wakes early for a new, earlier timer (the map changes) or for stopping.
        const std::size_t size = due.size();
        cv.wait_until(lock, stop, first, [&] { return due.size() != size; });
        continue;
      }
      std::shared_ptr<TimerHandle::Entry> entry = std::move(due.begin()->second);
      due.erase(due.begin());
      lock.unlock();
      fire(*entry);
      entry.reset();
      lock.lock();
    }
  }

  static void fire(TimerHandle::Entry& entry) {
    auto expected = TimerHandle::Entry::State::kPending;
    if (!entry.state.compare_exchange_strong(expected, TimerHandle::Entry::State::kStarted)) return;
    auto task = std::move(entry.task);
    try {
      task();
    } catch (...) {
      try {
        log_line(kAppLog, "timer task failed: " + describe_exception(std::current_exception()));
      } catch (...) {
      }
    }
  }
};

Timers::Timers() : state_(std::make_unique<State>()) {
  state_->thread =
      start_named_thread("vz-timers", [state = state_.get()](std::stop_token stop) { state->run(std::move(stop)); });
}

Timers::~Timers() {
  state_->thread.request_stop();
  state_->thread.join();
  // A handle may keep its entry alive; the closure goes now all the same.
  for (auto& [key, entry] : state_->due) TimerHandle(std::move(entry)).cancel();
}

Timers& Timers::shared() {
  static Timers* const timers = new Timers();
  return *timers;
}

TimerHandle Timers::after(Clock::duration delay, std::move_only_function<void()> task) {
  return at(Clock::now() + delay, std::move(task));
}

TimerHandle Timers::at(Clock::time_point deadline, std::move_only_function<void()> task) {
  auto entry = std::make_shared<TimerHandle::Entry>(std::move(task));
  {
    std::lock_guard lock(state_->mutex);
    state_->due.emplace(State::Key{deadline, state_->posted++}, entry);
  }
  state_->cv.notify_one();
  return TimerHandle(std::move(entry));
}

}  // namespace vz::core
