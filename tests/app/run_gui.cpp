// The real vesmor under Xvfb: the first start in an empty home, --hidden, closing the window, the
// tray's open item bringing it back, and a second copy taking over from the first. The program runs from a copy whose
// path holds a space, laid out as installed (bin/vesmor beside share/vesmor).
#include <gtest/gtest.h>
#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "vz/core/paths.h"
#include "vz/core/process.h"
#include "vz/test/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using vz::core::Child;

std::string read_or_empty(const fs::path& file) {
  std::error_code error;
  return fs::exists(file, error) ? vz::test::read_text(file) : std::string();
}

// Polls `done` every 20 ms; the ctest timeout ends a hang.
template <class Done>
void wait_until(Done done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The X server as the test sees it: top-level windows by title, their mapping, and every
// top-level window mapped since the watch began.
class X11 {
 public:
  X11() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    // A window may be destroyed between listing it and reading it (the previous copy's windows
    // going away); Xlib's default handler would end the test process on that BadWindow.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~X11() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // The top-level window titled `title`, if one exists.
  std::optional<Window> find(const std::string& title) {
    XSync(display_, False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count && !found; ++i) {
      if (name_of(children[i]) == title) found = children[i];
    }
    if (children) XFree(children);
    return found;
  }
  bool viewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
  }
  // Asks the window to close, as a window manager's close button does.
  void request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }
  // Top-level windows (not override-redirect) mapped since the last call.
  int take_mapped() {
    XSync(display_, False);
    int mapped = 0;
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MapNotify && !event.xmap.override_redirect) ++mapped;
    }
    return mapped;
  }

 private:
  std::string name_of(Window window) {
    std::string name;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom net_name = XInternAtom(display_, "_NET_WM_NAME", False);
    if (XGetWindowProperty(display_, window, net_name, 0, 256, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        data) {
      name.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    return name;
  }

  Display* display_;
};

class VesmorGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x11.ok()) << "no X display";
    std::string pattern = std::string(VZ_GUI_WORK_DIR) + "/vesmor gui XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    place = pattern;
    fs::create_directories(place / "bin");
    fs::create_directories(place / "share/vesmor");
    exe = place / "bin/vesmor";
    fs::copy_file(VZ_VESMOR, exe);
    fs::permissions(exe, fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(place, ignored);
  }

  Child start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), exe.string());
    vz::core::SpawnOptions options;
    options.stderr_mode = vz::core::Stdio::kNull;
    auto child = Child::spawn(args, options);
    EXPECT_TRUE(child) << (child ? "" : child.error().detail);
    return std::move(*child);
  }
  fs::path data() const { return *vz::core::data_dir(); }
  fs::path log() const { return *vz::core::log_file(); }
  fs::path entry() const { return *vz::core::config_home() / "autostart/com.vesmor.desktop.desktop"; }
  // The log holds `text` `times` times.
  bool logged(const std::string& text, int times = 1) {
    const std::string content = read_or_empty(log());
    int found = 0;
    for (auto at = content.find(text); at != std::string::npos; at = content.find(text, at + 1)) ++found;
    return found >= times;
  }
  Window window_shown() {
    Window found = 0;
    wait_until([&] {
      auto window = x11.find("Vesmor");
      if (window && x11.viewable(*window)) found = *window;
      return found != 0;
    });
    return found;
  }
  // Ends a copy the way a newer copy or the system does, and checks it ended in order.
  void stop(Child& copy) {
    ASSERT_EQ(kill(copy.pid(), SIGTERM), 0);
    auto status = copy.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << "ended through the Exit sequence, not by the signal";
  }

  vz::test::TempHome home;
  X11 x11;
  fs::path place;
  fs::path exe;
};

TEST_F(VesmorGui, FirstStartShowsTheWindowWritesItsFilesAndStartsAtLoginOnce) {
  Child first = start();
  const Window window = window_shown();
  wait_until([&] {
    return read_or_empty(data() / "settings.json").find("\"loginSet\": true") != std::string::npos &&
           fs::exists(data() / "looks.json") && fs::exists(data() / "voices.json");
  });
  const std::string text = read_or_empty(entry());
  EXPECT_NE(text.find("\nExec=\"" + exe.string() + "\" --hidden\n"), std::string::npos) << text;

  // Closing only hides the window; the program keeps running.
  x11.request_close(window);
  wait_until([&] { return !x11.viewable(window); });
  auto running = first.try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  stop(first);
  // The test's own SIGTERM: the log names its sender, not a newer copy.
  EXPECT_TRUE(logged("Vesmor: asked to quit by ")) << read_or_empty(log());
  EXPECT_TRUE(logged(" (process " + std::to_string(getpid()) + ")\n")) << read_or_empty(log());

  // The second start leaves the entry as it finds it (here: changed by the user).
  vz::test::write_text(entry(), text + "# mine\n");
  Child second = start();
  window_shown();
  stop(second);
  EXPECT_EQ(read_or_empty(entry()), text + "# mine\n");
}

TEST_F(VesmorGui, HiddenStartShowsNoWindow) {
  (void)x11.take_mapped();
  Child hidden = start({"--hidden"});
  // Once the start line is written SIGTERM waits for the watcher, whose exit request runs only
  // after the setup step, so every window the start shows has been mapped by the time it ends.
  wait_until([&] { return logged("--- Vesmor "); });
  stop(hidden);
  EXPECT_EQ(x11.take_mapped(), 0);

  Child shown = start();
  wait_until([&] { return logged("--- Vesmor ", 2); });
  stop(shown);
  EXPECT_GE(x11.take_mapped(), 1) << "the same check sees a shown window";
}

TEST_F(VesmorGui, ASecondCopyTakesOverFromTheFirst) {
  Child first = start();
  window_shown();
  Child second = start();
  auto first_status = first.wait();
  ASSERT_TRUE(first_status);
  EXPECT_EQ(first_status->code, 0);
  const std::string text = read_or_empty(log());
  const auto asking = text.find("Vesmor: 1 other copy running, asking it to quit\n");
  const auto asked = text.find("Vesmor: asked to quit (a newer copy is starting)\n");
  ASSERT_NE(asking, std::string::npos) << text;
  ASSERT_NE(asked, std::string::npos) << text;
  EXPECT_LT(asking, asked);
  window_shown();
  stop(second);
}

// One line of `fd`, without its newline.
// One line from `fd`, waiting at most 30 s for each byte (what came by then, on a timeout).
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 30'000) != 1) {
      ADD_FAILURE() << "no line within 30 s; so far: " << line;
      return line;
    }
    if (read(fd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

// The standard output of a `gdbus call` on the session bus.
std::string gdbus_call(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"gdbus", "call", "--session"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = vz::core::run_capture(argv);
  EXPECT_TRUE(run && run->status.success()) << (run ? run->err : run.error().detail);
  return run ? run->out : std::string();
}

TEST_F(VesmorGui, TheTrayOpenItemShowsAClosedWindowAgain) {
  vz::core::SpawnOptions options;
  options.stdout_mode = vz::core::Stdio::kPipe;
  auto watcher = Child::spawn({"/usr/bin/python3", VZ_SNI_WATCHER}, options);
  ASSERT_TRUE(watcher) << watcher.error().detail;
  ASSERT_EQ(read_line(watcher->stdout_fd()), "ready");

  Child copy = start();
  const Window window = window_shown();
  const std::string registered = read_line(watcher->stdout_fd());
  const std::string sender = registered.substr(0, registered.find(' '));
  const std::string item = registered.substr(registered.find(' ') + 1);
  const std::string menu_property =
      gdbus_call({"--dest", sender, "--object-path", item, "--method", "org.freedesktop.DBus.Properties.Get",
                  "org.kde.StatusNotifierItem", "Menu"});
  std::smatch menu;
  ASSERT_TRUE(std::regex_search(menu_property, menu, std::regex("objectpath '([^']+)'"))) << menu_property;
  const std::string layout = gdbus_call({"--dest", sender, "--object-path", menu[1].str(), "--method",
                                         "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "[]"});
  std::smatch open;
  ASSERT_TRUE(std::regex_search(layout, open, std::regex("\\((\\d+), \\{[^}]*'label': <'Open Vesmor'>"))) << layout;

  x11.request_close(window);
  wait_until([&] { return !x11.viewable(window); });
  gdbus_call({"--dest", sender, "--object-path", menu[1].str(), "--method", "com.canonical.dbusmenu.Event",
              open[1].str(), "clicked", "<0>", "0"});
  wait_until([&] { return x11.viewable(window); });
  stop(copy);
  EXPECT_TRUE(watcher->kill_and_wait(SIGTERM));
}

}  // namespace
