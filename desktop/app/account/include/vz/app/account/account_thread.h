#pragma once
// The account refresher: one background thread per sign-in that keeps the App's picture of the
// account current, shows a lost sign-in, and hands the engine its enabled flag (off while the
// account is locked for a missing date of birth).
//
// Lock order: wake_account may run with the App lock held (App -> wake lock). The refresher never
// takes the App lock while it holds the wake lock, and holds no lock across the account request.
// The thread is never joined: a sign-out or Exit raises the generation and it ends at its next
// check.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "vz/app/state/store.h"

namespace vz::app {

struct App;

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
// Makes sure a refresher runs; when one was started already, only wakes it. A thread that can't
// be created stops the process.
void start_account_thread(const std::shared_ptr<App>& app);
// The account part of sign-out: the running refresher ends at its next check.
void stop_account_thread();

// The refresher's body: returns when the generation differs from `generation` or the backend
// holds no sign-in.
void account_thread(const std::shared_ptr<App>& app, std::uint64_t generation, const AccountTiming& timing);

}  // namespace vz::app
