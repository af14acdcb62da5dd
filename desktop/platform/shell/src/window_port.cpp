#include "vz/shell/window_port.h"

#include <cmath>

#include <gtk/gtk.h>

namespace vz::shell {
namespace {

// The size last asked for, kept on the window until the window has taken it: a resize takes
// effect only when the X server answers, and centring meanwhile must use the new size.
constexpr const char* kRequestedSize = "vz-requested-size";
constexpr const char* kSizeWatch = "vz-size-watch";
// The minimum size last set and whether the window is pinned to it (see set_resizable).
constexpr const char* kMinSize = "vz-min-size";
constexpr const char* kPinned = "vz-pinned";

struct StoredSize {
  gint width = 0, height = 0;
};

// The size hints from the stored minimum: the maximum equals it while the window is pinned.
void apply_size_hints(GtkWindow* window) {
  GdkGeometry hints{};
  auto* min = static_cast<StoredSize*>(g_object_get_data(G_OBJECT(window), kMinSize));
  hints.min_width = min ? min->width : 0;
  hints.min_height = min ? min->height : 0;
  auto flags = GDK_HINT_MIN_SIZE;
  if (g_object_get_data(G_OBJECT(window), kPinned)) {
    hints.max_width = hints.min_width;
    hints.max_height = hints.min_height;
    flags = GdkWindowHints(flags | GDK_HINT_MAX_SIZE);
  }
  gtk_window_set_geometry_hints(window, nullptr, &hints, flags);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer) {
  auto* requested = static_cast<StoredSize*>(g_object_get_data(G_OBJECT(widget), kRequestedSize));
  if (requested && event->width == requested->width && event->height == requested->height)
    g_object_set_data(G_OBJECT(widget), kRequestedSize, nullptr);
  return FALSE;
}

}  // namespace

bool GtkWindowPort::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

void GtkWindowPort::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void GtkWindowPort::present() { gtk_window_present(window_); }
void GtkWindowPort::deiconify() { gtk_window_deiconify(window_); }
void GtkWindowPort::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void GtkWindowPort::focus() {
  gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
  gtk_widget_grab_focus(GTK_WIDGET(window_));
}

void GtkWindowPort::stick() { gtk_window_stick(window_); }
void GtkWindowPort::unstick() { gtk_window_unstick(window_); }

double GtkWindowPort::scale_factor() const {
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

Point GtkWindowPort::outer_position() const {
  gint x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  const double s = scale_factor();
  return {static_cast<std::int32_t>(x * s), static_cast<std::int32_t>(y * s)};
}

void GtkWindowPort::move_to(Point position) {
  const double s = scale_factor();
  gtk_window_move(window_, static_cast<gint>(position.x / s), static_cast<gint>(position.y / s));
}

void GtkWindowPort::center() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                            : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  gint w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  if (auto* requested = static_cast<StoredSize*>(g_object_get_data(G_OBJECT(window_), kRequestedSize))) {
    w = requested->width;
    h = requested->height;
  }
  gtk_window_move(window_, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
}

std::pair<double, double> GtkWindowPort::inner_size() const {
  gint w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);  // GTK sizes are already in points
  return {static_cast<double>(w), static_cast<double>(h)};
}

std::pair<std::int32_t, std::int32_t> GtkWindowPort::outer_size() const {
  const double s = scale_factor();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk && gtk_widget_get_realized(GTK_WIDGET(window_))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return {static_cast<std::int32_t>(frame.width * s), static_cast<std::int32_t>(frame.height * s)};
  }
  auto [w, h] = inner_size();
  return {static_cast<std::int32_t>(w * s), static_cast<std::int32_t>(h * s)};
}

void GtkWindowPort::set_size(double width, double height) {
  const gint w = static_cast<gint>(std::lround(width)), h = static_cast<gint>(std::lround(height));
  gtk_window_resize(window_, w, h);
  gtk_window_set_default_size(window_, w, h);
  g_object_set_data_full(
      G_OBJECT(window_), kRequestedSize, new StoredSize{w, h},
      +[](gpointer data) { delete static_cast<StoredSize*>(data); });
  if (!g_object_get_data(G_OBJECT(window_), kSizeWatch)) {
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), nullptr);
    g_object_set_data(G_OBJECT(window_), kSizeWatch, GINT_TO_POINTER(1));
  }
}

void GtkWindowPort::set_min_size(double width, double height) {
  auto* min = new StoredSize{static_cast<gint>(std::lround(width)), static_cast<gint>(std::lround(height))};
  g_object_set_data_full(
      G_OBJECT(window_), kMinSize, min, +[](gpointer data) { delete static_cast<StoredSize*>(data); });
  apply_size_hints(window_);
  // The web view asks for the normal minimum as its own size; follow the window's minimum.
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_));
  if (child) gtk_widget_set_size_request(child, min->width, min->height);
}

// A window that GTK itself makes non-resizable is held at the larger of its default size and its
// child's natural size, and a web view's natural size is the size its page was laid out at: the
// window could never shrink. So GTK keeps the window resizable and the size hints pin it to its
// minimum (maximum = minimum), which window managers also take as "not resizable".
void GtkWindowPort::set_resizable(bool resizable) {
  gtk_window_set_resizable(window_, TRUE);
  g_object_set_data(G_OBJECT(window_), kPinned, resizable ? nullptr : GINT_TO_POINTER(1));
  apply_size_hints(window_);
}

bool GtkWindowPort::is_resizable() const { return !g_object_get_data(G_OBJECT(window_), kPinned); }
void GtkWindowPort::set_decorated(bool decorated) { gtk_window_set_decorated(window_, decorated); }
bool GtkWindowPort::is_decorated() const { return gtk_window_get_decorated(window_); }

void GtkWindowPort::set_skip_taskbar(bool skip) {
  gtk_window_set_skip_taskbar_hint(window_, skip);
  gtk_window_set_skip_pager_hint(window_, skip);
}

void GtkWindowPort::set_fullscreen(bool fullscreen) {
  if (fullscreen)
    gtk_window_fullscreen(window_);
  else
    gtk_window_unfullscreen(window_);
}

bool GtkWindowPort::is_fullscreen() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
}

void GtkWindowPort::set_maximized(bool maximized) {
  if (maximized)
    gtk_window_maximize(window_);
  else
    gtk_window_unmaximize(window_);
}

bool GtkWindowPort::is_maximized() const { return gtk_window_is_maximized(window_); }

std::vector<MonitorInfo> GtkWindowPort::monitors() const {
  std::vector<MonitorInfo> result;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    const double scale = gdk_monitor_get_scale_factor(monitor);
    result.push_back(
        {{static_cast<std::int32_t>(geometry.x * scale), static_cast<std::int32_t>(geometry.y * scale),
          static_cast<std::int32_t>(geometry.width * scale), static_cast<std::int32_t>(geometry.height * scale)},
         scale});
  }
  return result;
}

}  // namespace vz::shell
