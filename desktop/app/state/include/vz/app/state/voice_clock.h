#pragma once
// The clocks and waits of the voice code's background work (voice rounds, the making watch, the
// download's retries). Every member may be left empty for the real one; tests replace them.
#include <chrono>
#include <cstdint>
#include <functional>

namespace vz::app {

struct VoiceClock {
  std::function<std::int64_t()> unix_seconds;                        // default: the system clock
  std::function<std::chrono::steady_clock::time_point()> monotonic;  // default: steady_clock
  std::function<void(std::chrono::milliseconds)> sleep;              // default: sleeps

  std::int64_t unix_now() const;
  std::chrono::steady_clock::time_point steady_now() const;
  void wait(std::chrono::milliseconds duration) const;
};

}  // namespace vz::app
