#include "vz/app/state/voice_clock.h"

#include <thread>

namespace vz::app {

std::int64_t VoiceClock::unix_now() const {
  if (unix_seconds) return unix_seconds();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point VoiceClock::steady_now() const {
  return monotonic ? monotonic() : std::chrono::steady_clock::now();
}

void VoiceClock::wait(std::chrono::milliseconds duration) const {
  if (sleep) {
    sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

}  // namespace vz::app
