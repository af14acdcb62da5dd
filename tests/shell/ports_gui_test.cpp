// The GTK ports for real under the test X server: the colour picker with xdotool, the tray menu,
// the window operations of the compact mode and the appearance switch.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <map>
#include <regex>

#include "vz/core/process.h"
#include "vz/shell/appearance.h"
#include "vz/shell/color_picker.h"
#include "vz/shell/compact_mode.h"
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

// Lets the X server and GTK exchange everything pending: a round trip, then the events it brought.
void settle() {
  gdk_display_sync(gdk_display_get_default());
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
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
  EXPECT_EQ(gdk_seat_grab(seat, gtk_widget_get_window(probe), GDK_SEAT_CAPABILITY_ALL, FALSE, nullptr, nullptr, nullptr,
                          nullptr),
            GDK_GRAB_SUCCESS);
  gdk_seat_ungrab(seat);
  gtk_widget_destroy(probe);
}

TEST(PortsGui, TrayMenuShowsTheRowsAndHandsOverTheChosenItem) {
  vz::test::TempDir icons;
  std::vector<std::string> chosen;
  auto tray =
      vz::tray::IndicatorTray::create(icons.path() / "icons", [&](const std::string& id) { chosen.push_back(id); });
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
  EXPECT_EQ(labels, (std::vector<std::string>{"<menu-open>", "<menu-resume>", "<menu-settings>", "---", "Vesmor 0.1.0",
                                              "<menu-restart>", "---", "<menu-quit>"}));
  EXPECT_FALSE(sensitive[4]) << "the version row is disabled";
  ASSERT_NE(quit, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(quit));
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
}

// Reads one line from `fd` while the main loop keeps going.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    while (poll(&entry, 1, 0) == 0) {
      g_main_context_iteration(nullptr, FALSE);
      poll(&entry, 1, 10);
    }
    if (read(fd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

// Runs `argv` to its end while the main loop keeps going (our process answers its D-Bus calls)
// and answers its standard output.
std::string capture(std::vector<std::string> argv) {
  vz::core::SpawnOptions options;
  options.stdout_mode = vz::core::Stdio::kPipe;
  auto child = vz::core::Child::spawn(argv, options);
  EXPECT_TRUE(child) << child.error().detail;
  if (!child) return {};
  std::string out;
  char buffer[4096];
  for (;;) {
    pollfd entry{child->stdout_fd(), POLLIN, 0};
    if (poll(&entry, 1, 10) == 0) {
      g_main_context_iteration(nullptr, FALSE);
      continue;
    }
    const ssize_t n = read(child->stdout_fd(), buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  auto status = child->wait();
  EXPECT_TRUE(status && status->success()) << argv.back();
  return out;
}

TEST(PortsGui, IndicatorExportsItsMenuOverTheSessionBus) {
  vz::core::SpawnOptions options;
  options.stdout_mode = vz::core::Stdio::kPipe;
  auto watcher = vz::core::Child::spawn({"/usr/bin/python3", VZ_SNI_WATCHER}, options);
  ASSERT_TRUE(watcher) << watcher.error().detail;
  ASSERT_EQ(read_line(watcher->stdout_fd()), "ready");

  vz::test::TempDir icons;
  auto tray = vz::tray::IndicatorTray::create(icons.path(), [](const std::string&) {});
  ASSERT_TRUE(tray) << tray.error();
  auto english = [](const std::string& id) {
    return std::map<std::string, std::string>{{"menu-open", "Open Vesmor"},          {"menu-pause", "Pause effects"},
                                              {"menu-resume", "Resume effects"},     {"menu-settings", "Settings…"},
                                              {"menu-restart", "Restart to update"}, {"menu-quit", "Quit Vesmor"}}
        .at(id);
  };
  ASSERT_TRUE((*tray)->set_menu(vz::tray::menu_rows(true, std::nullopt, "0.1.0", english)));
  ASSERT_TRUE((*tray)->set_icon(true));
  ASSERT_TRUE((*tray)->set_title("Vesmor"));

  const std::string registered = read_line(watcher->stdout_fd());
  const std::string sender = registered.substr(0, registered.find(' '));
  const std::string item = registered.substr(registered.find(' ') + 1);
  ASSERT_FALSE(sender.empty());
  auto property = [&](const std::string& name) {
    return capture({"gdbus", "call", "--session", "--dest", sender, "--object-path", item, "--method",
                    "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name});
  };
  EXPECT_NE(property("Title").find("'Vesmor'"), std::string::npos);
  std::smatch menu_path;
  const std::string menu_property = property("Menu");
  ASSERT_TRUE(std::regex_search(menu_property, menu_path, std::regex("objectpath '([^']+)'"))) << menu_property;

  const std::string layout =
      capture({"gdbus", "call", "--session", "--dest", sender, "--object-path", menu_path[1].str(), "--method",
               "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "[]"});
  std::vector<std::string> labels;
  const std::regex label("'label': <'([^']*)'>");
  for (auto it = std::sregex_iterator(layout.begin(), layout.end(), label); it != std::sregex_iterator(); ++it)
    labels.push_back((*it)[1].str());
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Open Vesmor", "Pause effects", "Settings…", "Vesmor 0.1.0", "Quit Vesmor"}))
      << layout;
  const std::size_t version = layout.find("'Vesmor 0.1.0'");
  ASSERT_NE(version, std::string::npos);
  // The version row's properties carry enabled false; the others leave it at its default.
  const std::size_t row_start = layout.rfind('(', version);
  const std::size_t row_end = layout.find('}', version);
  EXPECT_NE(layout.substr(row_start, row_end - row_start).find("'enabled': <false>"), std::string::npos) << layout;
  EXPECT_TRUE(watcher->kill_and_wait(SIGTERM));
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

TEST(PortsGui, CompactModeMakesAnUndecoratedPanelAndComesBackCentred) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), gtk_label_new("x"));
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 880);
  GtkWindowPort port(GTK_WINDOW(window));
  port.show();
  run_until([&] { return gtk_widget_get_mapped(window); });
  GtkCompactWindow compact(GTK_WINDOW(window));
  CompactState state;
  const auto no_request = [] { return false; };

  apply_compact(state, compact, true, no_request);
  run_until([&] { return port.inner_size() == std::pair(340.0, 271.0); });
  settle();
  EXPECT_FALSE(port.is_decorated());
  EXPECT_FALSE(port.is_resizable());

  // As a later start restores it from the settings: compact, with no normal frame saved.
  {
    auto fields = state.lock();
    ASSERT_TRUE(fields);
    (*fields)->saved = false;
  }
  apply_compact(state, compact, false, no_request);
  run_until([&] { return port.inner_size() == std::pair(1280.0, 880.0); });
  settle();
  const Point at = port.outer_position();
  EXPECT_EQ(at.x, 0);
  EXPECT_EQ(at.y, (800 - 880) / 2);
  EXPECT_TRUE(port.is_decorated());
  EXPECT_TRUE(port.is_resizable());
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
