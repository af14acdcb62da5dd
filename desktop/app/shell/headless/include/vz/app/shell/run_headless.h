#pragma once
// The app's shell without a display: a main window that only keeps its state, a tray that keeps
// what it was given, and the desktop facilities of the command driver. Probes run `run` on it;
// tests drive the tray and the window through it.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vz/app/shell/headless_shell.h"
#include "vz/app/shell/run.h"
#include "vz/tray/tray_port.h"

namespace vz::app {

// A window of 1280 x 880 points on one 1280 x 800 display at scale 1; every operation is
// recorded in `ops`.
class HeadlessMainWindow final : public MainWindow {
 public:
  bool is_visible() override { return visible; }
  bool is_fullscreen() override { return fullscreen; }
  void set_fullscreen(bool on) override { note(on ? "fullscreen" : "leave fullscreen"), fullscreen = on; }
  bool is_maximized() override { return maximized; }
  void set_maximized(bool on) override { note(on ? "maximize" : "unmaximize"), maximized = on; }
  std::optional<vz::shell::Point> outer_position() override { return position; }
  std::optional<std::pair<double, double>> inner_size() override { return size; }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_size() override {
    return std::pair(static_cast<std::int32_t>(size.first), static_cast<std::int32_t>(size.second));
  }
  std::optional<double> scale_factor() override { return 1.0; }
  std::optional<std::vector<vz::shell::IntRect>> displays() override {
    return std::vector<vz::shell::IntRect>{{0, 0, 1280, 800}};
  }
  void set_window_buttons(bool show) override { note(show ? "buttons" : "no buttons"), decorated = show; }
  void set_maximizable(bool) override {}
  void set_resizable(bool on) override { resizable = on; }
  void set_min_size(double, double) override {}
  void set_size(double width, double height) override { size = {width, height}; }
  void move_to(vz::shell::Point to) override { position = to; }
  void center() override {
    note("center");
    position = {static_cast<std::int32_t>((1280 - size.first) / 2), static_cast<std::int32_t>((800 - size.second) / 2)};
  }
  bool place_under_tray() override { return false; }
  void set_activation_policy(vz::shell::ActivationPolicy policy) override {
    note(policy == vz::shell::ActivationPolicy::kRegular ? "taskbar" : "no taskbar");
  }
  void show_and_focus() override {
    visible = true;
    note("show and focus");
  }
  std::expected<void, std::string> present() override {
    visible = true;
    note("present");
    return {};
  }
  std::expected<void, std::string> deiconify() override {
    note("deiconify");
    return {};
  }
  std::expected<void, std::string> hide() override {
    visible = false;
    note("hide");
    return {};
  }
  std::expected<void, std::string> focus() override {
    note("focus");
    return {};
  }
  std::expected<void, std::string> set_on_all_desktops(bool on) override {
    note(on ? "stick" : "unstick");
    return {};
  }

  std::vector<std::string> take_ops() {
    std::lock_guard lock(mutex);
    return std::exchange(ops, {});
  }

  bool visible = false, fullscreen = false, maximized = false, decorated = true, resizable = true;
  vz::shell::Point position{0, 0};
  std::pair<double, double> size{1280, 880};
  std::mutex mutex;
  std::vector<std::string> ops;

 private:
  void note(std::string op) {
    std::lock_guard lock(mutex);
    ops.push_back(std::move(op));
  }
};

// Keeps the rows, picture and title it was given; every call is recorded in `calls`.
class HeadlessTray final : public vz::tray::TrayPort {
 public:
  std::expected<void, std::string> set_menu(const std::vector<vz::tray::TrayItem>& items) override;
  std::expected<void, std::string> set_icon(bool running) override;
  std::expected<void, std::string> set_title(const std::string& title) override;

  std::vector<std::string> take_calls();
  std::vector<vz::tray::TrayItem> rows();

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<vz::tray::TrayItem> rows_;
};

struct HeadlessAppShellOptions {
  vz::core::MainQueue* queue = nullptr;  // where main-thread tasks go
  std::function<bool()> on_main_thread;  // default: always
  std::function<void(int)> exit;         // the loop's end
  std::function<void()> restart;         // default: nothing
  std::shared_ptr<HeadlessShell> ports;  // appearance, login items, launcher (optional)
};

class HeadlessAppShell final : public AppShell {
 public:
  explicit HeadlessAppShell(HeadlessAppShellOptions options) : options_(std::move(options)) {}

  MainWindow* main_window() override { return &window; }
  void exit(int code) override;
  void restart() override;
  vz::core::MainQueue& queue() override { return *options_.queue; }
  bool on_main_thread() const override { return !options_.on_main_thread || options_.on_main_thread(); }
  void emit(const std::string& event, std::optional<std::string> payload) override;
  std::shared_ptr<Appearance> appearance() override { return options_.ports; }
  std::shared_ptr<LoginItems> login_items() override { return options_.ports; }
  std::shared_ptr<ColorPicker> color_picker() override { return nullptr; }
  std::shared_ptr<Launcher> launcher() override { return options_.ports; }
  std::expected<std::shared_ptr<vz::tray::TrayPort>, std::string> make_tray(
      std::function<void(const std::string& id)> on_item) override;

  // The events sent so far: (event, payload or none).
  std::vector<std::pair<std::string, std::optional<std::string>>> events();
  // The tray's item handler, to choose items as a user would.
  void choose(const std::string& id);

  HeadlessMainWindow window;
  std::shared_ptr<HeadlessTray> tray = std::make_shared<HeadlessTray>();
  std::vector<int> exits;
  int restarts = 0;

 private:
  HeadlessAppShellOptions options_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::optional<std::string>>> events_;
  std::function<void(const std::string&)> on_item_;
};

// The ShellBuild for `run` without a display: the headless shell on the process's queue and loop,
// with `ports` for the desktop facilities. `on_built` sees the shell before the setup step.
ShellBuild headless_shell_build(std::shared_ptr<HeadlessShell> ports,
                                std::function<void(HeadlessAppShell&)> on_built = {});

}  // namespace vz::app
