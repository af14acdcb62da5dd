#pragma once
// The account refresher's controls, which every feature that changes what the account shows uses
// to ask for a refresh: the process-wide wake, the sign-in generation and the refresher's timing.
// The refresher itself is account/account_thread.h.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "vz/app/state/store.h"

namespace vz::app {

struct AccountTiming {
  // The waits are measured on the monotonic clock, which stands still while the machine sleeps.
  std::shared_ptr<StoreClock> clock = steady_store_clock();
  std::chrono::milliseconds regular{600'000};    // after a good answer for an unlocked account
  std::chrono::milliseconds short_wait{10'000};  // after a failure or a locked account
  // A failure other than a lost sign-in is shown once the last good answer is this old.
  std::chrono::milliseconds grace{600'000};
};

// Process-wide, made on first use.
struct AccountControl {
  std::mutex wake_mutex;
  bool wake = false;                         // under wake_mutex
  std::condition_variable woken;             // broadcast by wake_account
  std::atomic<bool> started{false};          // a refresher was started since the last sign-out
  std::atomic<std::uint64_t> generation{0};  // raised by every sign-out (and by Exit)
  // Read by each refresher when it starts; tests set it before that.
  AccountTiming timing;
};
AccountControl& account_control();

// Asks for an immediate refresh. Never blocks for long; any thread, App lock held or not.
void wake_account();

}  // namespace vz::app
