#pragma once
// What the commands ask of the desktop around them: the appearance of the windows, starting at
// login, the screen colour sampler, opening locations and the main window. The GTK shell gives
// the real ones; tests and the headless driver give their own.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vz/app/state/settings.h"

namespace vz::app {

class Appearance {
 public:
  virtual ~Appearance() = default;
  // Light or dark forced on every window, or none for "system". Main thread; never fails.
  virtual void set_appearance(Theme theme) = 0;
};

class LoginItems {
 public:
  virtual ~LoginItems() = default;
  virtual std::expected<void, std::string> register_app() = 0;
  virtual std::expected<void, std::string> unregister_app() = 0;
  virtual std::expected<bool, std::string> is_registered() = 0;
};

// One sampled colour, components as the system reports them (sRGB, nominally 0..1).
struct Rgb {
  double r = 0, g = 0, b = 0;
};

class ColorPicker {
 public:
  virtual ~ColorPicker() = default;
  // Shows the sampler; runs on the main thread. The handler is called with the picked colour or
  // none (cancelled, or not convertible to sRGB); a picker may call it more than once, and only
  // the first call counts.
  virtual void show_sampler(std::function<void(std::optional<Rgb>)> handler) = 0;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the opener with `location` as its one argument and does not wait for it. The error is
  // the system's text when the program cannot be started.
  virtual std::expected<void, std::string> open(const std::string& location) = 0;
  // Starts argv[0] (looked up in PATH) with the arguments that follow and does not wait for it;
  // the same errors.
  virtual std::expected<void, std::string> start(const std::vector<std::string>& argv) = 0;
};

// The main window and the event loop; main thread only.
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  virtual bool has_main_window() = 0;
  // Applies the compact frame again when `reapply` is set and the window is in compact mode.
  virtual void refresh_compact(bool reapply) = 0;
  virtual bool main_window_visible() = 0;
  virtual void focus_main_window() = 0;
  // Ends the event loop with `code` (or the process at once when the loop can't be reached).
  virtual void exit(int code) = 0;
};

// Starts `xdg-open` through the core spawn helper; the child is reaped on the blocking pool.
class XdgLauncher final : public Launcher {
 public:
  std::expected<void, std::string> open(const std::string& location) override;
  std::expected<void, std::string> start(const std::vector<std::string>& argv) override;
};

// The places `open_link`, `open_camera_settings` and `open_mic_settings` open.
struct LinkTargets {
  std::string product_site;  // "https://…", without a final "/"
  // The desktop's own camera and microphone privacy panels: a program and its arguments.
  std::vector<std::string> camera_settings;
  std::vector<std::string> mic_settings;
  std::string camera_ext_privacy;      // where extensions wait for approval in the privacy pane
  std::string camera_ext_login_items;  // where newer systems list them
  bool approval_in_privacy = false;    // which of the two the running system uses
};

// The build's settings.
LinkTargets default_link_targets();

}  // namespace vz::app
