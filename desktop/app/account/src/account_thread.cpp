#include "vz/app/account/account_thread.h"

#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

#include "vz/app/state/app_state.h"
#include "vz/app/state/push.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"
#include "vz/core/thread.h"

namespace vz::app {
namespace {

using vz::core::kAppLog;
using vz::core::log_line;

bool run_over(std::uint64_t generation) { return account_control().generation.load() != generation; }

// The engine gets `enabled`, but never while the account is locked.
void hand_enabled_flag(App& app, Backend& backend) {
  bool on = false;
  if (auto state = app.state.lock()) {
    const AppState& s = **state;
    on = s.enabled && (!s.account || !s.account->locked);
  } else {
    return;  // a poisoned lock: nothing sound to hand over
  }
  backend.set_enabled(on);
}

// Waits `wait`, or less when woken; a wake that came before the wait makes it return at once. A
// refresher whose run is over stops waiting and leaves the wake to the one that replaced it.
void wait_for_wake(StoreClock& clock, std::chrono::milliseconds wait, std::uint64_t generation) {
  AccountControl& control = account_control();
  {
    std::unique_lock lock(control.wake_mutex);
    const StoreClock::TimePoint deadline = clock.now() + wait;
    while (!control.wake && !run_over(generation) && clock.now() < deadline) {
      clock.wait_until(control.woken, lock, deadline);
    }
  }
  std::lock_guard lock(control.wake_mutex);
  if (!run_over(generation)) control.wake = false;
}

}  // namespace

void start_account_thread(const std::shared_ptr<App>& app) {
  AccountControl& control = account_control();
  if (control.started.exchange(true)) {
    wake_account();
    return;
  }
  const std::uint64_t generation = control.generation.load();
  AccountTiming timing;
  {
    std::lock_guard lock(control.wake_mutex);
    timing = control.timing;
  }
  try {
    vz::core::start_detached_thread("vz-account",
                                    [app, generation, timing] { account_thread(app, generation, timing); });
  } catch (const std::system_error& e) {
    log_line(kAppLog, std::string("failed to spawn account thread: ") + e.what());
    std::abort();
  }
}

void stop_account_thread() {
  AccountControl& control = account_control();
  control.generation.fetch_add(1);
  control.started.store(false);
  wake_account();
}

void account_thread(const std::shared_ptr<App>& app, std::uint64_t generation, const AccountTiming& timing) {
  try {
    StoreClock& clock = *timing.clock;
    StoreClock::TimePoint last_good = clock.now();
    for (;;) {
      if (run_over(generation)) return;
      std::shared_ptr<Backend> backend = app->backend;
      if (!backend || !backend->is_signed_in()) return;
      auto answer = backend->account();
      if (run_over(generation)) return;

      std::chrono::milliseconds wait = timing.short_wait;
      if (!answer) {
        const std::string& message = answer.error();
        log_line(kAppLog, "account: " + message);
        const bool show = message == vz::core::t("cloud-signed-out") || clock.now() - last_good >= timing.grace;
        (void)push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
          if (!s.account) s.account = AccountState{};
          if (show) {
            s.account->error = message;
            s.account->locked = false;
          }
          return {};
        });
      } else {
        last_good = clock.now();
        AccountState fresh;
        fresh.email = answer->email;
        fresh.born = answer->born;
        fresh.checked = true;
        fresh.locked = answer->born.has_value() && !answer->born->has_value();
        if (!fresh.locked) wait = timing.regular;
        (void)push_state(app, [&](AppState& s) -> std::expected<void, std::string> {
          s.account = fresh;
          return {};
        });
      }
      hand_enabled_flag(*app, *backend);
      backend.reset();
      wait_for_wake(clock, wait, generation);
    }
  } catch (...) {
    log_line(kAppLog, "account thread: " + vz::core::describe_exception(std::current_exception()));
  }
}

}  // namespace vz::app
