#include "vz/tray/tray_menu.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "vz/tray/indicator_tray.h"
#include "vz/tray/tray_icons.h"

namespace vz::tray {
namespace {

std::string english(const std::string& id) {
  static const std::map<std::string, std::string> texts = {
      {"menu-open", "Open Vesmor"},   {"menu-pause", "Pause effects"},       {"menu-resume", "Resume effects"},
      {"menu-settings", "Settings…"}, {"menu-restart", "Restart to update"}, {"menu-quit", "Quit Vesmor"}};
  return texts.at(id);
}

class RecordingTray final : public TrayPort {
 public:
  std::expected<void, std::string> set_menu(const std::vector<TrayItem>& items) override {
    calls.push_back("menu");
    menu = items;
    if (fail_menu) return std::unexpected(std::string("no menu"));
    return {};
  }
  std::expected<void, std::string> set_icon(bool running) override {
    calls.push_back(running ? "icon running" : "icon paused");
    return {};
  }
  std::expected<void, std::string> set_title(const std::string& title) override {
    calls.push_back("title " + title);
    return {};
  }
  std::vector<std::string> calls;
  std::vector<TrayItem> menu;
  bool fail_menu = false;
};

std::vector<std::string> labels(const std::vector<TrayItem>& items) {
  std::vector<std::string> out;
  for (const TrayItem& item : items) out.push_back(item.separator ? "---" : item.label);
  return out;
}

TEST(TrayMenu, KeyHoldsTheEffectsFlagAndTheReadyVersion) {
  EXPECT_EQ(menu_key(true, std::nullopt), "[true,null]");
  EXPECT_EQ(menu_key(false, "0.2.0"), R"([false,"0.2.0"])");
  EXPECT_EQ(menu_key(true, "a\"b"), R"([true,"a\"b"])");
}

TEST(TrayMenu, RowsFollowTheEffectsAndTheReadyUpdate) {
  const auto paused = menu_rows(false, std::nullopt, "0.1.176", english);
  EXPECT_EQ(labels(paused), (std::vector<std::string>{"Open Vesmor", "Resume effects", "Settings…", "---",
                                                      "Vesmor 0.1.176", "---", "Quit Vesmor"}));
  EXPECT_FALSE(paused[4].enabled);
  EXPECT_EQ(paused[4].id, "version");
  EXPECT_EQ(paused[1].accelerator, "CmdOrCtrl+Shift+E");
  EXPECT_EQ(paused[2].accelerator, "CmdOrCtrl+,");
  EXPECT_EQ(paused[6].accelerator, "CmdOrCtrl+Q");

  const auto ready = menu_rows(true, "0.2.0", "0.1.176", english);
  EXPECT_EQ(labels(ready), (std::vector<std::string>{"Open Vesmor", "Pause effects", "Settings…", "---",
                                                     "Vesmor 0.1.176", "Restart to update", "---", "Quit Vesmor"}));
  EXPECT_EQ(ready[5].id, "restart");
  EXPECT_EQ(tray_title(true), "Vesmor");
  EXPECT_EQ(tray_title(false), "Vesmor (paused)");
}

TEST(TrayMenu, UnchangedKeyMakesNoCallAndAFailureKeepsTheNewKey) {
  RecordingTray port;
  vz::core::ManualMainQueue queue;
  TrayMenu menu(
      port, queue, [] { return true; }, "0.1.0", english);
  ASSERT_TRUE(menu.build_menu(true, std::nullopt));
  EXPECT_EQ(port.calls, (std::vector<std::string>{"menu", "icon running", "title Vesmor"}));
  port.calls.clear();
  ASSERT_TRUE(menu.build_menu(true, std::nullopt));
  EXPECT_TRUE(port.calls.empty());

  port.fail_menu = true;
  auto failed = menu.build_menu(false, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no menu");
  EXPECT_EQ(port.calls, (std::vector<std::string>{"menu"})) << "the first failing call ends the rebuild";
  port.calls.clear();
  ASSERT_TRUE(menu.build_menu(false, std::nullopt));
  EXPECT_TRUE(port.calls.empty()) << "the same state is not tried again";
  EXPECT_EQ(queue.pending(), 0u);
}

TEST(TrayMenu, RebuildsFromOtherThreadsGoThroughTheQueueAndTheNewestWins) {
  RecordingTray port;
  vz::core::ManualMainQueue queue;
  const auto main_thread = std::this_thread::get_id();
  TrayMenu menu(
      port, queue, [main_thread] { return std::this_thread::get_id() == main_thread; }, "0.1.0", english);
  std::jthread([&] {
    ASSERT_TRUE(menu.build_menu(true, std::nullopt));
    ASSERT_TRUE(menu.build_menu(true, "0.2.0"));
  }).join();
  EXPECT_TRUE(port.calls.empty()) << "no port call off the main thread";
  EXPECT_EQ(queue.run_all(), 2u);
  EXPECT_EQ(port.calls, (std::vector<std::string>{"menu", "icon running", "title Vesmor"}));
  EXPECT_EQ(port.menu.size(), 8u) << "the newest key's menu, with the restart row";
}

TEST(TrayMenu, AcceleratorsInGtkSyntax) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"CmdOrCtrl+Shift+E", "<Primary><Shift>E"},
                        {"CmdOrCtrl+,", "<Primary>comma"},
                        {"CmdOrCtrl+Q", "<Primary>Q"},
                        {"Alt++", "<Alt>plus"},
                        {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(gtk_accelerator(c.in), c.out);
  }
}

TEST(TrayIcons, AreTwoDifferent36By36Pngs) {
  for (auto png : {running_icon_png(), paused_icon_png()}) {
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    // IHDR: width and height, big-endian, at bytes 16..23.
    EXPECT_EQ(png[19], 36);
    EXPECT_EQ(png[23], 36);
  }
  EXPECT_FALSE(std::equal(running_icon_png().begin(), running_icon_png().end(), paused_icon_png().begin(),
                          paused_icon_png().end()));
}

}  // namespace
}  // namespace vz::tray
