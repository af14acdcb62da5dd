#pragma once
// Timers: closures that run once after a delay, on one timer thread ("vz-timers").
//
// Closures run one at a time in deadline order (equal deadlines in posting order), on the timer
// thread, so they must be short: post longer work to the runtime or the main queue.
#include <chrono>
#include <functional>
#include <memory>

namespace vz::core {

class TimerHandle {
 public:
  TimerHandle() = default;

  // Makes sure the closure never starts from now on, and destroys it. True when the closure had
  // not started; false when it has run, is running at this moment (cancel does not wait for it,
  // so a closure may cancel its own timer), or was cancelled before.
  bool cancel();

 private:
  friend class Timers;
  struct Entry;
  explicit TimerHandle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  std::shared_ptr<Entry> entry_;
};

class Timers {
 public:
  using Clock = std::chrono::steady_clock;

  Timers();   // starts the timer thread
  ~Timers();  // stops it; closures that have not run are destroyed unrun
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  // The process-wide timers, started on first use and never stopped.
  static Timers& shared();

  // Runs `task` on the timer thread once `delay` has passed on the steady clock. A throw from
  // the task is logged.
  TimerHandle after(Clock::duration delay, std::move_only_function<void()> task);
  TimerHandle at(Clock::time_point deadline, std::move_only_function<void()> task);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vz::core
