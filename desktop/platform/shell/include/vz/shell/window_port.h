#pragma once
// The window operations the app needs, on a GtkWindow. Main thread only. Positions and outer
// sizes are in physical pixels, inner sizes in points (physical / scale), as the compact-window
// code expects. Under X11 without a window manager, full screen, maximise, stick and focus are
// requests that nobody carries out; they still answer success.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "vz/shell/compact_geometry.h"

typedef struct _GtkWindow GtkWindow;

namespace vz::shell {

struct MonitorInfo {
  IntRect frame;  // physical pixels
  double scale = 1;
};

class GtkWindowPort {
 public:
  explicit GtkWindowPort(GtkWindow* window) : window_(window) {}

  bool is_visible() const;
  void show();  // show and bring to the front
  void present();
  void deiconify();
  void hide();
  void focus();
  void stick();  // on every desktop
  void unstick();
  Point outer_position() const;
  void move_to(Point position);
  void center();
  // Inner size in points.
  std::pair<double, double> inner_size() const;
  // Outer frame size in physical pixels.
  std::pair<std::int32_t, std::int32_t> outer_size() const;
  void set_size(double width, double height);      // points
  void set_min_size(double width, double height);  // points
  void set_resizable(bool resizable);
  bool is_resizable() const;
  void set_decorated(bool decorated);
  bool is_decorated() const;
  void set_skip_taskbar(bool skip);  // taskbar and pager hints
  void set_fullscreen(bool fullscreen);
  bool is_fullscreen() const;
  void set_maximized(bool maximized);
  bool is_maximized() const;
  double scale_factor() const;
  std::vector<MonitorInfo> monitors() const;

 private:
  GtkWindow* window_;
};

}  // namespace vz::shell

#include "vz/shell/compact_mode.h"

namespace vz::shell {

// The compact mode's view of a GTK window. The tray gives no icon rectangle, so the panel is
// never placed under the icon and the right-edge placement applies; there is no separate
// maximise button to switch off; the taskbar presence is the skip-taskbar and skip-pager hints.
class GtkCompactWindow final : public CompactWindow {
 public:
  explicit GtkCompactWindow(GtkWindow* window) : port_(window) {}

  bool is_visible() override { return port_.is_visible(); }
  bool is_fullscreen() override { return port_.is_fullscreen(); }
  void set_fullscreen(bool on) override { port_.set_fullscreen(on); }
  bool is_maximized() override { return port_.is_maximized(); }
  void set_maximized(bool on) override { port_.set_maximized(on); }
  std::optional<Point> outer_position() override { return port_.outer_position(); }
  std::optional<std::pair<double, double>> inner_size() override {
    auto [w, h] = port_.inner_size();
    const double s = port_.scale_factor();
    return std::pair(w * s, h * s);
  }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_size() override { return port_.outer_size(); }
  std::optional<double> scale_factor() override { return port_.scale_factor(); }
  std::optional<std::vector<IntRect>> displays() override {
    std::vector<IntRect> frames;
    for (const MonitorInfo& monitor : port_.monitors()) frames.push_back(monitor.frame);
    return frames;
  }
  void set_window_buttons(bool show) override { port_.set_decorated(show); }
  void set_maximizable(bool) override {}
  void set_resizable(bool on) override { port_.set_resizable(on); }
  void set_min_size(double width, double height) override { port_.set_min_size(width, height); }
  void set_size(double width, double height) override { port_.set_size(width, height); }
  void move_to(Point position) override { port_.move_to(position); }
  void center() override { port_.center(); }
  bool place_under_tray() override { return false; }
  void set_activation_policy(ActivationPolicy policy) override {
    port_.set_skip_taskbar(policy != ActivationPolicy::kRegular);
  }
  void show_and_focus() override {
    port_.show();
    port_.focus();
  }

 private:
  GtkWindowPort port_;
};

}  // namespace vz::shell
