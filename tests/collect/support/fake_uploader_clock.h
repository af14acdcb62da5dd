#pragma once
// A clock for the uploader that only moves when the uploader waits: every wait and pause
// advances both clocks by its whole length at once and is recorded.
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "vz/collect/cloud/transfer.h"

namespace vz::collect::testing_support {

class FakeUploaderClock final : public UploaderClock {
 public:
  std::chrono::system_clock::time_point wall_now() override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  std::chrono::steady_clock::time_point uptime_now() override {
    std::lock_guard lock(mutex_);
    return uptime_;
  }
  void wait(std::condition_variable&, std::unique_lock<std::mutex>&, std::chrono::nanoseconds bound) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      advance(bound);
      waits_.push_back(bound);
      hook = on_wait;
    }
    if (hook) hook();
  }
  void pause(std::chrono::nanoseconds duration) override {
    std::lock_guard lock(mutex_);
    advance(duration);
    pauses_.push_back(duration);
  }
  void advance_by(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    advance(by);
  }
  std::vector<std::chrono::nanoseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  std::vector<std::chrono::nanoseconds> pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

  // Runs after every wait on the waiting thread, e.g. to set quit once enough has happened.
  std::function<void()> on_wait;

 private:
  void advance(std::chrono::nanoseconds by) {
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    uptime_ += by;
  }
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point wall_ = std::chrono::system_clock::from_time_t(1767225600);  // 2026-01-01
  std::chrono::steady_clock::time_point uptime_ = std::chrono::steady_clock::time_point(std::chrono::hours(10));
  std::vector<std::chrono::nanoseconds> waits_;
  std::vector<std::chrono::nanoseconds> pauses_;
};

}  // namespace vz::collect::testing_support
