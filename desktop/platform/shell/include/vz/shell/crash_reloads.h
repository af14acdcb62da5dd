#pragma once
// How often the window loads its page again after the page's web process ended without being
// asked to (a crash, the memory limit, the system killing it): without a new load the window
// stays blank for good. A page that takes its process down each time it loads would be loaded
// for ever, so at most kMax loads within any kWindow are allowed; after that the window stays
// as it is. Main thread, like the web view.
#include <array>
#include <chrono>
#include <cstddef>

namespace vz::shell {

class CrashReloads {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMax = 3;
  static constexpr Clock::duration kWindow = std::chrono::minutes(1);

  // Whether a load now is allowed; an allowed load counts.
  bool take(Clock::time_point now) {
    if (count_ == kMax && now - loads_[next_] < kWindow) return false;
    loads_[next_] = now;
    next_ = (next_ + 1) % kMax;
    if (count_ < kMax) ++count_;
    return true;
  }

 private:
  std::array<Clock::time_point, kMax> loads_{};  // the last loads, oldest at next_ once full
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

}  // namespace vz::shell
