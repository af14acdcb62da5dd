#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sys/stat.h>
#include <limits>

#include "fakes/cmd_fakes.h"
#include "vz/app/shell/shell_commands.h"
#include "vz/app/shell/update_thread.h"
#include "vz/app/state/look_names.h"
#include "vz/core/process.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

using test::CmdFixture;
using vz::core::Json;

Json j(const std::string& text) { return Json::parse(text); }

Json palette(const std::string& id, const std::string& name, const std::string& accent = "#A1B2C3") {
  Json p = Json::object();
  p["id"] = id;
  p["name"] = name;
  p["accent"] = accent;
  p["from"] = "#000000";
  p["to"] = "#ffffff";
  Json args = Json::object();
  args["palette"] = p;
  return args;
}

struct SystemFixture : CmdFixture {
  Json snapshot(const Answer& a) {
    EXPECT_TRUE(a.ok) << a.body;
    auto parsed = vz::core::parse_json(a.body);
    return parsed ? *parsed : Json();
  }
  void allow_compact() {
    edit([](AppState& s) {
      s.onboard.pane = OnboardPane::kDone;
      s.signed_in = true;
      s.settings.improve_asked = true;
      s.settings.improve = false;
    });
  }
};

TEST(RgbToHex, ClampsRoundsAndCaps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double v;
    const char* hex;
  };
  for (const Case& c : {Case{0, "00"}, Case{0.5, "80"}, Case{1, "ff"}, Case{-0.2, "00"}, Case{1.3, "ff"},
                        Case{nan, "00"}, Case{0.1, "1a"}}) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(rgb_to_hex(c.v, 0, 1), std::string("#") + c.hex + "00ff");
  }
}

TEST(CleanPaletteName, TrimsCutsAndTrimsAgain) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  Ocean  ", "Ocean"},
      {std::string(50, 'x'), std::string(40, 'x')},
      {std::string(39, 'x') + " yyyy", std::string(39, 'x')},
      {"    ", ""},
      {"\u3000\u00a0Name\u2029\u0085", "Name"},
      {std::string(38, 'x') + "\u00e9\u00e9\u00e9", std::string(38, 'x') + "\u00e9\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_palette_name(c.in), c.out);
  }
}

TEST_F(SystemFixture, ThemeGoesToTheWindowsBeforeTheState) {
  Json s = snapshot(run("set_theme", j(R"({"theme":"system"})")));
  EXPECT_EQ(s["settings"]["theme"], "system");
  ASSERT_EQ(appearance->themes.size(), 1u);
  EXPECT_EQ(appearance->themes[0], Theme::kSystem);
  poison(handle->app->state);
  EXPECT_FALSE(run("set_theme", j(R"({"theme":"dark"})")).ok);
  EXPECT_EQ(appearance->themes.size(), 2u);  // the appearance changed before the lock
}

TEST_F(SystemFixture, PaletteChoice) {
  EXPECT_EQ(snapshot(run("set_palette", j(R"({"id":")" + std::string(64, 'p') + "\"}")))["settings"]["palette"],
            std::string(64, 'p'));
  EXPECT_EQ(run("set_palette", j(R"({"id":")" + std::string(65, 'p') + "\"}")).body, "no such color theme");
  EXPECT_EQ(run("set_palette", j(R"({"id":""})")).body, "no such color theme");
  EXPECT_EQ(snapshot(run("set_palette", j(R"({"id":"unknown-10"})")))["settings"]["palette"], "unknown-10");
}

TEST_F(SystemFixture, SavingPalettes) {
  Json s = snapshot(run("save_palette", palette("", "  Ocean  ")));
  Json saved = s["settings"]["palettes"][0];
  EXPECT_EQ(saved["name"], "Ocean");
  EXPECT_EQ(saved["accent"], "#a1b2c3");
  std::string id = saved["id"];
  EXPECT_TRUE(id.starts_with("c-"));
  EXPECT_EQ(s["settings"]["palette"], id);
  for (const char* bad : {"#abc", "a1b2c3d", "#a1b2g3", "#a1b2c3 "}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(run("save_palette", palette("", "X", bad)).body, "a color theme's colors are #rrggbb");
  }
  EXPECT_EQ(run("save_palette", palette("", "   ")).body, "a color theme needs a name");
  EXPECT_EQ(snapshot(run("save_palette", palette("sunset", "S")))["settings"]["palettes"].size(), 2u);
  // Array form.
  Json args = j(R"({"palette":["", "Arr", "#000000", "#111111", "#222222"]})");
  EXPECT_EQ(snapshot(run("save_palette", args))["settings"]["palettes"][2]["name"], "Arr");
  // Names lose Unicode white space at both ends and are cut to 40 scalar values; colours are
  // stored in lower case.
  std::string e45;
  for (int i = 0; i < 45; ++i) e45 += "\u00e9";
  const std::pair<std::string, std::string> names[] = {
      {"\u3000Ocean\u00a0", "Ocean"},
      {std::string(39, 'a') + " b", std::string(39, 'a')},  // the cut leaves a space: trimmed too
      {e45, e45.substr(0, 80)},
      {"\u00a0\u2003", ""},
  };
  for (const auto& [name, stored] : names) {
    SCOPED_TRACE(name);
    auto reply = run("save_palette", palette("", name, "#A1B2C3"));
    if (stored.empty()) {
      EXPECT_EQ(reply.body, "a color theme needs a name");
      continue;
    }
    Json last = snapshot(reply)["settings"]["palettes"].back();
    EXPECT_EQ(last["name"], stored);
    EXPECT_EQ(last["accent"], "#a1b2c3");
  }
}

TEST_F(SystemFixture, TheTwentyFifthThemeIsRefusedButUpdatesInPlaceStillWork) {
  int tick = 0;
  auto saved = id_clock();
  id_clock() = [&] { return std::to_string(100 + tick++); };
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(run("save_palette", palette("", "T" + std::to_string(i))).ok);
  id_clock() = saved;
  std::size_t before = events();
  EXPECT_EQ(run("save_palette", palette("", "One more")).body, "too many color themes");
  EXPECT_EQ(events(), before);
  Json s = snapshot(run("save_palette", palette("c-105", "Renamed")));
  EXPECT_EQ(s["settings"]["palettes"].size(), 24u);
  EXPECT_EQ(s["settings"]["palettes"][5]["name"], "Renamed");
  EXPECT_EQ(s["settings"]["palette"], "c-105");
}

TEST_F(SystemFixture, AFrozenClockGivesNumberedIds) {
  auto saved = id_clock();
  id_clock() = [] { return std::string("beef"); };
  EXPECT_EQ(snapshot(run("save_palette", palette("", "A")))["settings"]["palette"], "c-beef");
  EXPECT_EQ(snapshot(run("save_palette", palette("", "B")))["settings"]["palette"], "c-beef-1");
  EXPECT_EQ(snapshot(run("save_palette", palette("", "C")))["settings"]["palette"], "c-beef-2");
  id_clock() = saved;
  Json s = snapshot(run("delete_palette", j(R"({"id":"c-beef-2"})")));
  EXPECT_EQ(s["settings"]["palette"], "strawberry");
  EXPECT_EQ(s["settings"]["palettes"].size(), 2u);
  s = snapshot(run("delete_palette", j(R"({"id":"nothing"})")));
  EXPECT_EQ(s["settings"]["palettes"].size(), 2u);
}

TEST_F(SystemFixture, CompactNeedsTheWholeAppFirst) {
  EXPECT_EQ(run("set_compact", j(R"({"on":true})")).body, "the whole app is needed now");
  EXPECT_TRUE(window->calls.empty());
  ASSERT_TRUE(run("set_compact", j(R"({"on":false})")).ok);
  window->calls.clear();
  allow_compact();
  int applied = shell->compact_applied;
  Json s = snapshot(run("set_compact", j(R"({"on":true})")));
  EXPECT_EQ(s["settings"]["compact"], true);
  EXPECT_EQ(shell->compact_applied, applied + 1);
  EXPECT_EQ(window->calls, (std::vector<std::string>{"refresh:1", "focus"}));
  window->visible = false;
  window->calls.clear();
  ASSERT_TRUE(run("set_compact", j(R"({"on":true})")).ok);
  EXPECT_EQ(window->calls, (std::vector<std::string>{"refresh:1"}));
}

TEST_F(SystemFixture, LaunchAtLoginStoresWhatTheServiceSays) {
  login->registered = false;
  Json s = snapshot(run("set_launch_at_login", j(R"({"on":true})")));
  EXPECT_EQ(s["settings"]["launchAtLogin"], false);
  EXPECT_TRUE(state().settings.login_set);
  EXPECT_EQ(login->calls, (std::vector<std::string>{"register", "is_registered"}));
  login->registered = std::unexpected(std::string("no answer"));
  EXPECT_EQ(snapshot(run("set_launch_at_login", j(R"({"on":true})")))["settings"]["launchAtLogin"], true);
  login->change_error = "the service refused";
  edit([](AppState& s) { s.settings.login_set = false; });
  EXPECT_EQ(run("set_launch_at_login", j(R"({"on":false})")).body, "the service refused");
  EXPECT_FALSE(state().settings.login_set);
}

TEST_F(SystemFixture, EarlyUpdatesRaiseTheCheckOnlyAfterAPush) {
  (void)take_update_check_now();
  shell->emit_error = "no web view";
  EXPECT_EQ(run("set_early_updates", j(R"({"on":true})")).body, "no web view");
  EXPECT_FALSE(take_update_check_now());
  shell->emit_error.reset();
  EXPECT_EQ(snapshot(run("set_early_updates", j(R"({"on":true})")))["settings"]["earlyUpdates"], true);
  EXPECT_TRUE(take_update_check_now());
  EXPECT_FALSE(take_update_check_now());
}

TEST_F(SystemFixture, LinksAndSettingsPanes) {
  handle->links.camera_ext_privacy = "privacy-pane";
  handle->links.camera_ext_login_items = "login-items-pane";
  struct Case {
    const char* which;
    bool approval_in_privacy;
    const char* opened;
  };
  for (const Case& c :
       {Case{"calls", false, "https://example.test/calls"}, Case{"privacy", false, "https://example.test/privacy"},
        Case{"camera-ext", true, "privacy-pane"}, Case{"camera-ext", false, "login-items-pane"}}) {
    SCOPED_TRACE(c.which);
    handle->links.approval_in_privacy = c.approval_in_privacy;
    launcher->opened.clear();
    EXPECT_EQ(run("open_link", j(std::string(R"({"which":")") + c.which + "\"}")), (Answer{true, "null"}));
    EXPECT_EQ(launcher->opened, (std::vector<std::string>{c.opened}));
  }
  launcher->opened.clear();
  EXPECT_EQ(run("open_link", j(R"({"which":"Privacy"})")).body, "unknown link");
  EXPECT_TRUE(launcher->opened.empty());
  ASSERT_TRUE(run("open_camera_settings").ok);
  ASSERT_TRUE(run("open_mic_settings").ok);
  EXPECT_TRUE(launcher->opened.empty());
  EXPECT_EQ(launcher->started, (std::vector<std::vector<std::string>>{{"gnome-control-center", "camera"},
                                                                      {"gnome-control-center", "microphone"}}));
  launcher->error = "No such file or directory";
  EXPECT_EQ(run("open_mic_settings").body,
            "can't open the microphone settings: gnome-control-center: No such file or directory");
  handle->links.camera_settings.clear();
  EXPECT_EQ(run("open_camera_settings").body, "this desktop has no camera settings to open");
}

TEST_F(SystemFixture, QuitWritesQueuedFilesBeforeAskingToExit) {
  ASSERT_TRUE(run("set_theme", j(R"({"theme":"dark"})")).ok);
  bool written_at_exit = false;
  window->on_exit = [&] { written_at_exit = std::filesystem::exists(dir.path() / "settings.json"); };
  EXPECT_EQ(run("quit_app"), (Answer{true, "null"}));
  EXPECT_TRUE(written_at_exit);
  EXPECT_EQ(window->calls, (std::vector<std::string>{"exit:0"}));
}

TEST(XdgLauncher, StartsTheOpenerWithOneArgument) {
  vz::test::TempDir dir;
  auto fifo = dir.path() / "argv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto script = dir.path() / "xdg-open";
  vz::test::write_text(script, "#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$@\"; } > '" + fifo.string() + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  XdgLauncher launcher;
  auto opened = launcher.open("https://example.test/a b;$(x)");
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error();
  // Opening the pipe waits for the opener to write; reading ends when it closes it.
  EXPECT_EQ(vz::test::read_text(fifo), "1\nhttps://example.test/a b;$(x)\n");
}

TEST(XdgLauncher, AMissingOpenerIsAnError) {
  vz::test::TempDir dir;
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", dir.path().c_str(), 1);
  auto opened = XdgLauncher().open("x");
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No such file or directory");
}

}  // namespace
}  // namespace vz::app
