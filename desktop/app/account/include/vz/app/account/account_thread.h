#pragma once
// The account refresher: one background thread per sign-in that keeps the App's picture of the
// account current, shows a lost sign-in, and hands the engine its enabled flag (off while the
// account is locked for a missing date of birth).
//
// Lock order: wake_account (account_wake.h) may run with the App lock held (App -> wake lock).
// The refresher never takes the App lock while it holds the wake lock, and holds no lock across
// the account request.
// The thread is never joined: a sign-out or Exit raises the generation and it ends at its next
// check.
#include <cstdint>
#include <memory>

#include "vz/app/state/account_wake.h"

namespace vz::app {

struct App;

// Makes sure a refresher runs; when one was started already, only wakes it. A thread that can't
// be created stops the process.
void start_account_thread(const std::shared_ptr<App>& app);
// The account part of sign-out: the running refresher ends at its next check.
void stop_account_thread();

// The refresher's body: returns when the generation differs from `generation` or the backend
// holds no sign-in.
void account_thread(const std::shared_ptr<App>& app, std::uint64_t generation, const AccountTiming& timing);

}  // namespace vz::app
