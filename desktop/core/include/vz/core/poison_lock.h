#pragma once
// Poisonable locks: a mutex that remembers that an exception left a critical section.
//
// When a guard is destroyed while an exception unwinds through its scope, the data it protected
// may be half-changed, so the lock is marked poisoned for good: every later lock() answers
// PoisonError instead of handing out the data. A guard taken and released inside a destructor that
// runs during some other unwinding does not poison (std::uncaught_exceptions() is compared with
// its value when the guard was taken).
//
// Waiting on a condition variable works through the guard: either its wait helpers for
// std::condition_variable, which answer PoisonError when the lock was poisoned while waiting, or
// unique_lock() for anything else (std::condition_variable_any with a stop token, for example).
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <mutex>
#include <string_view>
#include <utility>

namespace vz::core {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

struct PoisonError {
  std::string_view message() const { return kPoisonedLockText; }
};

class PoisonableMutex;

// Holds a PoisonableMutex locked; unlocks it when destroyed, poisoning it first when the
// destruction is part of exception unwinding.
class PoisonGuard {
 public:
  PoisonGuard(PoisonGuard&& other) noexcept = default;
  PoisonGuard& operator=(PoisonGuard&&) = delete;
  ~PoisonGuard();

  // The lock underneath, for waits this guard does not wrap. It must be locked again when the
  // wait returns (every standard wait does that).
  std::unique_lock<std::mutex>& unique_lock() { return lock_; }

  // Waits on `cv` until `stop_waiting()` is true. Fails when another thread poisoned the lock
  // while this one was waiting; the lock is held again either way.
  template <class Predicate>
  [[nodiscard]] std::expected<void, PoisonError> wait(std::condition_variable& cv, Predicate stop_waiting);

  // As wait(), but gives up at `deadline`: true when `stop_waiting()` held, false on time-out.
  template <class Clock, class Duration, class Predicate>
  [[nodiscard]] std::expected<bool, PoisonError> wait_until(std::condition_variable& cv,
                                                            const std::chrono::time_point<Clock, Duration>& deadline,
                                                            Predicate stop_waiting);

  template <class Rep, class Period, class Predicate>
  [[nodiscard]] std::expected<bool, PoisonError> wait_for(std::condition_variable& cv,
                                                          const std::chrono::duration<Rep, Period>& timeout,
                                                          Predicate stop_waiting) {
    return wait_until(cv, std::chrono::steady_clock::now() + timeout, std::move(stop_waiting));
  }

 private:
  friend class PoisonableMutex;
  PoisonGuard(PoisonableMutex& owner, std::unique_lock<std::mutex> lock)
      : owner_(&owner), lock_(std::move(lock)), exceptions_at_lock_(std::uncaught_exceptions()) {}

  std::expected<void, PoisonError> check_after_wait() const;

  PoisonableMutex* owner_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_lock_;
};

// A mutex without data of its own; Poisonable<T> is the usual form.
class PoisonableMutex {
 public:
  // Blocks until the mutex is free. Fails, without holding the mutex, once it is poisoned.
  [[nodiscard]] std::expected<PoisonGuard, PoisonError> lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_.load(std::memory_order_relaxed)) return std::unexpected(PoisonError{});
    return PoisonGuard(*this, std::move(lock));
  }

  // Blocks until the mutex is free and holds it poisoned or not: for data whose every change is
  // whole or not begun, so that a failure inside leaves nothing half-done to refuse.
  [[nodiscard]] PoisonGuard lock_as_is() {
    std::unique_lock lock(mutex_);
    return PoisonGuard(*this, std::move(lock));
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  friend class PoisonGuard;
  std::mutex mutex_;
  std::atomic<bool> poisoned_ = false;  // set under mutex_, read without it by is_poisoned()
};

inline PoisonGuard::~PoisonGuard() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) {
    owner_->poisoned_.store(true, std::memory_order_relaxed);
  }
}

inline std::expected<void, PoisonError> PoisonGuard::check_after_wait() const {
  if (owner_->poisoned_.load(std::memory_order_relaxed)) return std::unexpected(PoisonError{});
  return {};
}

template <class Predicate>
std::expected<void, PoisonError> PoisonGuard::wait(std::condition_variable& cv, Predicate stop_waiting) {
  assert(lock_.owns_lock() && "waiting on a moved-from guard");
  // A poisoned lock ends the wait too, so the waiter never sleeps on data nobody will fix.
  cv.wait(lock_, [&] { return owner_->poisoned_.load(std::memory_order_relaxed) || stop_waiting(); });
  return check_after_wait();
}

template <class Clock, class Duration, class Predicate>
std::expected<bool, PoisonError> PoisonGuard::wait_until(std::condition_variable& cv,
                                                         const std::chrono::time_point<Clock, Duration>& deadline,
                                                         Predicate stop_waiting) {
  assert(lock_.owns_lock() && "waiting on a moved-from guard");
  bool done = cv.wait_until(lock_, deadline,
                            [&] { return owner_->poisoned_.load(std::memory_order_relaxed) || stop_waiting(); });
  auto checked = check_after_wait();
  if (!checked) return std::unexpected(checked.error());
  return done;
}

// A value of type T that can only be reached through a lock.
//
//   Poisonable<std::vector<int>> numbers;
//   auto guard = numbers.lock();
//   if (!guard) { log_line(kAppLog, guard.error().message()); return; }
//   (*guard)->push_back(1);
template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    // For waits on condition variables; see PoisonGuard.
    PoisonGuard& lock() { return lock_; }
    std::unique_lock<std::mutex>& unique_lock() { return lock_.unique_lock(); }

   private:
    friend class Poisonable;
    Guard(PoisonGuard lock, T& value) : lock_(std::move(lock)), value_(&value) {}
    PoisonGuard lock_;
    T* value_;
  };

  Poisonable() = default;
  template <class... Args>
  explicit Poisonable(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit Poisonable(T value) : value_(std::move(value)) {}

  // Blocks until the value is free. Fails once an exception has left a critical section.
  [[nodiscard]] std::expected<Guard, PoisonError> lock() {
    auto guard = mutex_.lock();
    if (!guard) return std::unexpected(guard.error());
    return Guard(std::move(*guard), value_);
  }

  // Blocks until the value is free and hands it out poisoned or not (see
  // PoisonableMutex::lock_as_is).
  [[nodiscard]] Guard lock_as_is() { return Guard(mutex_.lock_as_is(), value_); }

  bool is_poisoned() const { return mutex_.is_poisoned(); }

 private:
  PoisonableMutex mutex_;
  T value_;
};

}  // namespace vz::core
