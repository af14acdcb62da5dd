#include "vz/app/shell/tray.h"

#include "vz/app/state/push.h"
#include "vz/app/shell/run.h"
#include "vz/app/shell/update_ready.h"
#include "vz/core/fluent.h"

namespace vz::app {
namespace {

using Change = std::expected<void, std::string>;

std::optional<std::string> ready_version(Application& application) {
  auto ready = application.managed->try_state<update::Ready>();
  if (!ready) return std::nullopt;
  auto held = ready->version.lock();
  if (!held) return std::nullopt;
  return **held;
}

// The main-queue view of the shell for the menu's rebuilds from other threads.
class ShellQueue final : public vz::core::MainQueue {
 public:
  explicit ShellQueue(std::weak_ptr<AppShell> shell) : shell_(std::move(shell)) {}
  void post(Task task) override {
    if (auto shell = shell_.lock()) shell->queue().post(std::move(task));
  }

 private:
  std::weak_ptr<AppShell> shell_;
};

void open_item(Application& application) {
  if (reopen_restart(application)) return;
  MainWindow* window = main_window(application);
  if (!window) return;
  const bool visible = window->is_visible();
  auto app = application.managed->try_state<App>();
  bool compact = false;
  if (app) {
    if (auto state = app->state.lock()) compact = (*state)->settings.compact;
  }
  if (visible || compact) {
    (void)show_main_window(application);
    return;
  }
  if (!app) return;
  // Hidden and not compact: compact mode when it may be on, else the normal frame. There is no
  // reopen event on Linux, so this item is the way back to a closed window: it shows it either way.
  auto pushed = push_state(app, [](AppState& s) -> Change {
    s.settings.compact = compact_allowed(s);
    return {};
  });
  if (!pushed) return;
  (void)show_main_window(application);
}

void settings_item(Application& application) {
  auto app = application.managed->try_state<App>();
  if (!app) return;
  auto pushed = push_state(app, [](AppState& s) -> Change {
    s.settings.compact = false;
    return {};
  });
  if (!pushed) return;
  if (!show_main_window(application)) return;
  if (application.shell) application.shell->emit("open-settings", std::nullopt);
}

}  // namespace

std::shared_ptr<Tray> make_tray_record(Application& application, std::shared_ptr<vz::tray::TrayPort> port) {
  auto tray = std::make_shared<Tray>();
  tray->port = std::move(port);
  std::weak_ptr<AppShell> weak = application.shell;
  auto queue = std::make_shared<ShellQueue>(weak);
  tray->menu = std::make_unique<vz::tray::TrayMenu>(
      *tray->port, *queue,
      [weak] {
        auto shell = weak.lock();
        return shell && shell->on_main_thread();
      },
      application.version, [](const std::string& id) { return vz::core::t(id); });
  // The queue lives as long as the menu that posts to it.
  tray->queue_keeper = queue;
  return tray;
}

std::expected<void, std::string> build_menu(Application& application, const StateSnapshot& snapshot) {
  auto tray = application.managed->try_state<Tray>();
  if (!tray || !tray->menu) return {};
  return tray->menu->build_menu(snapshot.enabled, ready_version(application));
}

void tray_handler(Application& application, const std::string& id) {
  try {
    if (id == "toggle") {
      if (auto app = application.managed->try_state<App>()) {
        (void)push_state(app, [](AppState& s) -> Change {
          s.enabled = !s.enabled;
          return {};
        });
      }
    } else if (id == "settings") {
      settings_item(application);
    } else if (id == "open") {
      open_item(application);
    } else if (id == "restart" || id == "quit") {
      auto app = application.managed->try_state<App>();
      if (app && app->store) app->store->flush();
      if (!application.shell) return;
      if (id == "restart") {
        application.shell->restart();
      } else {
        application.shell->exit(0);
      }
    }
  } catch (...) {
    // The tray reports nothing; the item simply ends.
  }
}

}  // namespace vz::app
