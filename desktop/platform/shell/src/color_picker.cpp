#include "vz/shell/color_picker.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include <gtk/gtk.h>

namespace vz::shell {
namespace {

std::uint32_t channel(double c) {
  if (c < 0) c = 0;
  if (c > 1) c = 1;
  const double scaled = c * 255.0;
  if (std::isnan(scaled)) return 0;
  const double rounded = std::round(scaled);  // halves away from zero
  return rounded > 255 ? 255u : static_cast<std::uint32_t>(rounded);
}

// One pick: its popup window holding the grab, its timeout and its handler.
struct Pick {
  std::function<void(std::optional<Rgb>)> handler;
  GtkWidget* window = nullptr;
  GdkSeat* seat = nullptr;
  guint timeout = 0;
  bool grabbed = false;
  bool done = false;

  // Releases everything, then answers. Runs once; later calls do nothing.
  static void finish(Pick* pick, std::optional<Rgb> color) {
    if (pick->done) return;
    pick->done = true;
    if (pick->grabbed) gdk_seat_ungrab(pick->seat);
    if (pick->timeout) g_source_remove(pick->timeout);
    pick->timeout = 0;
    auto handler = std::move(pick->handler);
    GtkWidget* window = pick->window;
    pick->window = nullptr;
    if (window) gtk_widget_destroy(window);  // frees the pick through its destroy notify
    if (handler) handler(color);
  }

  static std::optional<Rgb> pixel_at(int x, int y) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, x, y, 1, 1);
    if (!pixbuf) return std::nullopt;
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
    Rgb color{p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
    g_object_unref(pixbuf);
    return color;
  }

  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* pick = static_cast<Pick*>(data);
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    if (event->button == GDK_BUTTON_PRIMARY)
      finish(pick, pixel_at(static_cast<int>(event->x_root), static_cast<int>(event->y_root)));
    else
      finish(pick, std::nullopt);
    return TRUE;
  }

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (event->keyval == GDK_KEY_Escape) finish(static_cast<Pick*>(data), std::nullopt);
    return TRUE;
  }

  static gboolean on_grab_broken(GtkWidget*, GdkEvent*, gpointer data) {
    finish(static_cast<Pick*>(data), std::nullopt);
    return TRUE;
  }

  static gboolean on_timeout(gpointer data) {
    auto* pick = static_cast<Pick*>(data);
    pick->timeout = 0;
    finish(pick, std::nullopt);
    return G_SOURCE_REMOVE;
  }
};

}  // namespace

std::string color_hex(const Rgb& color) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "#";
  for (double c : {color.r, color.g, color.b}) {
    const std::uint32_t v = channel(c);
    text += kDigits[v >> 4];
    text += kDigits[v & 15];
  }
  return text;
}

void X11ColorPicker::show_sampler(std::function<void(std::optional<Rgb>)> handler) {
  auto* pick = new Pick{std::move(handler)};
  // A 1x1 popup off screen receives the grabbed events.
  pick->window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_default_size(GTK_WINDOW(pick->window), 1, 1);
  gtk_window_move(GTK_WINDOW(pick->window), -100, -100);
  gtk_widget_add_events(pick->window, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
  g_signal_connect(pick->window, "button-press-event", G_CALLBACK(&Pick::on_button), pick);
  g_signal_connect(pick->window, "key-press-event", G_CALLBACK(&Pick::on_key), pick);
  g_signal_connect(pick->window, "grab-broken-event", G_CALLBACK(&Pick::on_grab_broken), pick);
  // The pick lives as long as its window; a window destroyed by anyone answers none first.
  g_signal_connect(pick->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* p = static_cast<Pick*>(data);
                     p->window = nullptr;
                     Pick::finish(p, std::nullopt);
                     delete p;
                   }),
                   pick);
  gtk_widget_show(pick->window);

  GdkWindow* gdk = gtk_widget_get_window(pick->window);
  pick->seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  GdkCursor* crosshair = gdk_cursor_new_from_name(gdk_window_get_display(gdk), "crosshair");
  const GdkGrabStatus status =
      gdk_seat_grab(pick->seat, gdk, GDK_SEAT_CAPABILITY_ALL, FALSE, crosshair, nullptr, nullptr, nullptr);
  if (crosshair) g_object_unref(crosshair);
  if (status != GDK_GRAB_SUCCESS) {
    Pick::finish(pick, std::nullopt);
    return;
  }
  pick->grabbed = true;
  pick->timeout = g_timeout_add(static_cast<guint>(limit_.count()), &Pick::on_timeout, pick);
}

}  // namespace vz::shell
