#include "vz/app/shell/update_thread.h"

#include <atomic>
#include <exception>
#include <thread>

#include "vz/app/state/app_state.h"
#include "vz/app/commands/command.h"
#include "vz/app/state/push.h"
#include "vz/core/http.h"
#include "vz/core/log.h"
#include "vz/core/oneshot.h"
#include "vz/core/runtime.h"

namespace vz::app {
namespace {

using vz::core::kAppLog;
using vz::core::log_line;

std::atomic<bool> g_update_check_now{false};

bool early_updates(const std::shared_ptr<App>& app) {
  if (!app) return false;
  auto state = app->state.lock();
  return state && (*state)->settings.early_updates;
}

std::optional<std::string> ready_version(update::Ready& ready) {
  auto held = ready.version.lock();
  if (!held) return std::nullopt;
  return **held;
}

// Runs the check on the blocking pool and waits for it there.
UpdateAnswer run_check(const CheckAndInstall& check, const std::string& feed, const std::optional<std::string>& ready) {
  auto [sender, receiver] = vz::core::oneshot<UpdateAnswer>();
  vz::core::Runtime::shared().spawn_blocking([check, feed, ready, sender = std::move(sender)]() mutable {
    UpdateAnswer answer;
    try {
      answer = check(feed, ready);
    } catch (...) {
      answer = std::unexpected(vz::core::describe_exception(std::current_exception()));
    }
    sender.send(std::move(answer));
  });
  auto answer = receiver.recv();
  if (!answer) return std::unexpected(std::string("the check ended without an answer"));
  return std::move(*answer);
}

// After an install: the tray's menu is built again from a fresh snapshot, so its restart row
// shows. No state event: nothing the page shows has changed.
void rebuild_menu(const std::shared_ptr<App>& app) {
  if (!app || !app->shell) return;
  std::optional<StateSnapshot> taken;
  {
    auto state = app->state.lock();
    if (!state) return;
    taken = snapshot(**state);
  }
  if (auto built = app->shell->build_menu(*taken); !built) log_line(kAppLog, built.error());
}

}  // namespace

void raise_update_check_now() noexcept { g_update_check_now.store(true); }
bool take_update_check_now() noexcept { return g_update_check_now.exchange(false); }

std::optional<std::string> update_feed_url(const std::string& base_url, bool early) {
  std::string url = base_url + "/app/" + (early ? "nightly.json" : "latest.json");
  if (!vz::core::parses_as_url(url)) return std::nullopt;
  return url;
}

void update_thread(const std::shared_ptr<App>& app, const std::shared_ptr<update::Ready>& ready,
                   const std::string& base_url, UpdateThreadEnv env) {
  if (!env.check_and_install) env.check_and_install = check_and_install;
  if (!env.sleep) env.sleep = [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); };
  std::optional<std::chrono::system_clock::time_point> last_check;
  try {
    for (;;) {
      const bool asked = take_update_check_now();
      bool check = !last_check || asked;
      if (!check) {
        const auto now = env.wall_now();
        check = now - *last_check >= kUpdateCheckEvery || now < *last_check;
      }
      if (check) {
        auto feed = update_feed_url(base_url, early_updates(app));
        if (!feed) return;
        last_check = env.wall_now();
        std::optional<std::string> held = ready ? ready_version(*ready) : std::nullopt;
        UpdateAnswer answer = run_check(env.check_and_install, *feed, held);
        if (!answer) {
          log_line(kAppLog, "checking for an update: " + answer.error());
        } else if (!*answer) {
          log_line(kAppLog, "checked for an update: none newer");
        } else {
          log_line(kAppLog, **answer + " is installed, waiting for a restart");
          if (ready) {
            if (auto version = ready->version.lock()) **version = **answer;
          }
          rebuild_menu(app);
        }
      }
      if (!env.another_pass()) return;
      env.sleep(kUpdatePassEvery);
    }
  } catch (...) {
    log_line(kAppLog, "update thread: " + vz::core::describe_exception(std::current_exception()));
  }
}

}  // namespace vz::app
