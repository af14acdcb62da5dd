#include "vz/app/shell/run_headless.h"

#include "vz/shell/glib_main_queue.h"
#include "vz/shell/relaunch.h"
#include "vz/shell/startup.h"

namespace vz::app {

std::expected<void, std::string> HeadlessTray::set_menu(const std::vector<vz::tray::TrayItem>& items) {
  std::lock_guard lock(mutex_);
  calls_.push_back("menu");
  rows_ = items;
  return {};
}

std::expected<void, std::string> HeadlessTray::set_icon(bool running) {
  std::lock_guard lock(mutex_);
  calls_.push_back(running ? "icon running" : "icon paused");
  return {};
}

std::expected<void, std::string> HeadlessTray::set_title(const std::string& title) {
  std::lock_guard lock(mutex_);
  calls_.push_back("title " + title);
  return {};
}

std::vector<std::string> HeadlessTray::take_calls() {
  std::lock_guard lock(mutex_);
  return std::exchange(calls_, {});
}

std::vector<vz::tray::TrayItem> HeadlessTray::rows() {
  std::lock_guard lock(mutex_);
  return rows_;
}

void HeadlessAppShell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    exits.push_back(code);
  }
  if (options_.exit) options_.exit(code);
}

void HeadlessAppShell::restart() {
  {
    std::lock_guard lock(mutex_);
    ++restarts;
  }
  if (options_.restart) options_.restart();
}

void HeadlessAppShell::emit(const std::string& event, std::optional<std::string> payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(event, std::move(payload));
}

std::expected<std::shared_ptr<vz::tray::TrayPort>, std::string> HeadlessAppShell::make_tray(
    std::function<void(const std::string& id)> on_item) {
  on_item_ = std::move(on_item);
  return tray;
}

std::vector<std::pair<std::string, std::optional<std::string>>> HeadlessAppShell::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

void HeadlessAppShell::choose(const std::string& id) {
  if (on_item_) on_item_(id);
}

ShellBuild headless_shell_build(std::shared_ptr<HeadlessShell> ports, std::function<void(HeadlessAppShell&)> on_built) {
  return [ports, on_built](ShellConfig&, Application& application, vz::shell::GlibMainQueue& queue,
                           vz::shell::EventLoop& loop) -> std::expected<std::shared_ptr<AppShell>, std::string> {
    HeadlessAppShellOptions options;
    options.queue = &queue;
    options.on_main_thread = [&queue] { return queue.on_main_thread(); };
    options.exit = [&loop](int code) { loop.request_exit(code); };
    options.restart = [&application] {
      std::fflush(nullptr);
      (void)vz::shell::exec_self(application.executable, application.args);
    };
    options.ports = ports;
    auto shell = std::make_shared<HeadlessAppShell>(std::move(options));
    if (on_built) on_built(*shell);
    return shell;
  };
}

}  // namespace vz::app
