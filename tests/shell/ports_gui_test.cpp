// The GTK ports for real under the test X server: the colour picker with xdotool, the tray menu,
// the window operations of the compact mode and the appearance switch.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "vz/core/process.h"
#include "vz/shell/appearance.h"
#include "vz/shell/color_picker.h"
#include "vz/shell/window_port.h"
#include "vz/test/temp_dir.h"
#include "vz/tray/indicator_tray.h"
#include "vz/tray/tray_menu.h"

namespace vz::shell {
namespace {

template <class Done>
void run_until(Done done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Runs xdotool with `args` while the main loop keeps going, so grabs and clicks get through.
void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto child = vz::core::Child::spawn(args);
  ASSERT_TRUE(child) << child.error().detail;
  std::optional<vz::core::ExitStatus> status;
  run_until([&] {
    auto done = child->try_wait();
    if (done && *done) status = **done;
    return status.has_value() || !done;
  });
  ASSERT_TRUE(status && status->success());
}

TEST(PortsGui, PickerReadsTheClickedPixelAndEscapeAnswersNone) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  bool drawn = false;
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer done) {
                     cairo_set_source_rgb(cr, 1.0, 0x88 / 255.0, 0.0);
                     cairo_paint(cr);
                     *static_cast<bool*>(done) = true;
                     return FALSE;
                   }),
                   &drawn);
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_widget_show_all(window);
  run_until([&] { return drawn; });
  gdk_display_sync(gdk_display_get_default());

  X11ColorPicker picker;
  struct Answer {
    bool done = false;
    std::optional<std::string> hex;
  };
  auto pick = [&](std::vector<std::string> input) {
    auto answer = std::make_shared<Answer>();
    int calls = 0;
    picker.show_sampler([answer, &calls](std::optional<Rgb> color) {
      ++calls;
      answer->done = true;
      if (color) answer->hex = color_hex(*color);
    });
    xdotool(std::move(input));
    run_until([&] { return answer->done; });
    EXPECT_EQ(calls, 1);
    return answer->hex;
  };
  EXPECT_EQ(pick({"mousemove", "100", "100", "click", "1"}), "#ff8800");
  EXPECT_EQ(pick({"key", "Escape"}), std::nullopt);
  EXPECT_EQ(pick({"mousemove", "50", "50", "click", "3"}), std::nullopt);
  EXPECT_EQ(pick({"mousemove", "20", "30", "click", "1"}), "#ff8800") << "each pick has its own grab";
  gtk_widget_destroy(window);
}

TEST(PortsGui, PickerGivesUpAfterItsLimit) {
  X11ColorPicker picker(std::chrono::milliseconds(50));
  bool done = false;
  std::optional<Rgb> got = Rgb{};
  picker.show_sampler([&](std::optional<Rgb> color) {
    done = true;
    got = color;
  });
  run_until([&] { return done; });
  EXPECT_FALSE(got.has_value());
  // The grab is gone: a new one can be taken at once.
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_show(probe);
  EXPECT_EQ(gdk_seat_grab(seat, gtk_widget_get_window(probe), GDK_SEAT_CAPABILITY_ALL, FALSE, nullptr, nullptr,
                          nullptr, nullptr),
            GDK_GRAB_SUCCESS);
  gdk_seat_ungrab(seat);
  gtk_widget_destroy(probe);
}

TEST(PortsGui, TrayMenuShowsTheRowsAndHandsOverTheChosenItem) {
  vz::test::TempDir icons;
  std::vector<std::string> chosen;
  auto tray = vz::tray::IndicatorTray::create(icons.path() / "icons",
                                              [&](const std::string& id) { chosen.push_back(id); });
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_TRUE(std::filesystem::exists(icons.path() / "icons" / "vesmor-tray-running.png"));
  EXPECT_TRUE(std::filesystem::exists(icons.path() / "icons" / "vesmor-tray-paused.png"));
  auto rows = vz::tray::menu_rows(false, "0.2.0", "0.1.0", [](const std::string& id) { return "<" + id + ">"; });
  ASSERT_TRUE((*tray)->set_menu(rows));
  ASSERT_TRUE((*tray)->set_icon(false));
  ASSERT_TRUE((*tray)->set_title(vz::tray::tray_title(false)));

  std::vector<std::string> labels;
  std::vector<bool> sensitive;
  GList* children = gtk_container_get_children(GTK_CONTAINER((*tray)->menu()));
  GtkWidget* quit = nullptr;
  for (GList* node = children; node; node = node->next) {
    GtkWidget* item = GTK_WIDGET(node->data);
    const char* label = GTK_IS_SEPARATOR_MENU_ITEM(item) ? "---" : gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    labels.push_back(label);
    sensitive.push_back(gtk_widget_get_sensitive(item));
    if (labels.back() == "<menu-quit>") quit = item;
  }
  g_list_free(children);
  EXPECT_EQ(labels, (std::vector<std::string>{"<menu-open>", "<menu-resume>", "<menu-settings>", "---",
                                              "Vesmor 0.1.0", "<menu-restart>", "---", "<menu-quit>"}));
  EXPECT_FALSE(sensitive[4]) << "the version row is disabled";
  ASSERT_NE(quit, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(quit));
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

TEST(PortsGui, WindowTakesTheCompactFrameAndGivesItBack) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), gtk_label_new("x"));
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 880);
  GtkWindowPort port(GTK_WINDOW(window));
  port.show();
  run_until([&] { return gtk_widget_get_mapped(window); });

  port.set_decorated(false);
  port.set_resizable(false);
  port.set_min_size(340, 271);
  port.set_size(340, 271);
  port.move_to({100, 60});
  run_until([&] { return port.inner_size() == std::pair(340.0, 271.0) && port.outer_position() == Point{100, 60}; });
  EXPECT_FALSE(port.is_decorated());
  EXPECT_FALSE(port.is_resizable());

  port.set_resizable(true);
  port.set_size(1280, 880);
  port.set_min_size(960, 680);
  port.set_decorated(true);
  run_until([&] { return port.inner_size() == std::pair(1280.0, 880.0); });
  EXPECT_TRUE(port.is_decorated());

  const auto monitors = port.monitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_EQ(monitors[0].frame.width, 1280);
  EXPECT_EQ(monitors[0].frame.height, 800);
  EXPECT_EQ(monitors[0].scale, 1.0);
  port.hide();
  EXPECT_FALSE(port.is_visible());
  gtk_widget_destroy(window);
}

TEST(PortsGui, AppearanceForcesDarkOrLightAndSystemRestoresTheDesktopValue) {
  GtkSettings* settings = gtk_settings_get_default();
  auto prefers_dark = [&] {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return bool(dark);
  };
  const bool desktop = prefers_dark();
  GtkAppearance appearance;
  appearance.set_appearance(ColorScheme::kDark);
  EXPECT_TRUE(prefers_dark());
  appearance.set_appearance(ColorScheme::kLight);
  EXPECT_FALSE(prefers_dark());
  appearance.set_appearance(ColorScheme::kSystem);
  EXPECT_EQ(prefers_dark(), desktop);
}

}  // namespace
}  // namespace vz::shell
