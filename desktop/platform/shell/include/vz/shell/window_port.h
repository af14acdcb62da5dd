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
  void show();               // show and bring to the front
  void present();
  void deiconify();
  void hide();
  void focus();
  void stick();              // on every desktop
  void unstick();
  Point outer_position() const;
  void move_to(Point position);
  void center();
  // Inner size in points.
  std::pair<double, double> inner_size() const;
  // Outer frame size in physical pixels.
  std::pair<std::int32_t, std::int32_t> outer_size() const;
  void set_size(double width, double height);           // points
  void set_min_size(double width, double height);       // points
  void set_resizable(bool resizable);
  bool is_resizable() const;
  void set_decorated(bool decorated);
  bool is_decorated() const;
  void set_skip_taskbar(bool skip);                     // taskbar and pager hints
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
