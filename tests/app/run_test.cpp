// The app's life on the headless shell: the tray's rebuilds and items, showing the main window,
// the restart into a ready update, and the Exit event's order.
#include "vz/app/shell/run.h"

#include <gtest/gtest.h>

#include "vz/app/state/voice_analysis.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/fakes.h"
#include "vz/app/shell/run_headless.h"
#include "vz/app/calls/calls.h"
#include "vz/app/state/language.h"
#include "vz/app/state/push.h"
#include "vz/app/shell/tray.h"
#include "vz/app/shell/update_ready.h"
#include "vz/test/temp_dir.h"
#include "vz/app/state/face_status.h"

namespace vz::app {
namespace {
namespace fs = std::filesystem;
using test::FakeBackend;
using Change = std::expected<void, std::string>;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<std::string> labels(const std::vector<vz::tray::TrayItem>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.separator ? "---" : row.label);
  return out;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LANGUAGE", "en", 1);
    (void)ui_bundles();
    HeadlessAppShellOptions options;
    options.queue = &queue;
    shell = std::make_shared<HeadlessAppShell>(std::move(options));
    application.shell = shell;
    application.version = "0.1.176";
    application.unstick_after = std::chrono::milliseconds(0);
    application.exit_trace = [this](std::string_view step) { steps.emplace_back(step); };

    StoreOptions store_options;
    store_options.quiet_period = std::chrono::hours(1);  // only flush() writes
    app = std::make_shared<App>();
    app->backend = backend;
    app->store = Store::create(dir.path(), store_options);
    app->shell = std::make_shared<AppShellPorts>(application);
    app->frame_stats = std::make_shared<FrameStats>();
    {
      AppState loaded = load_app(dir.path(), dir.path(), *backend, false, LoadEnv{});
      auto state = app->state.lock();
      **state = std::move(loaded);
    }
    application.managed->manage(app);
    application.managed->manage(std::make_shared<vz::shell::CompactState>());
    auto port = shell->make_tray([this](const std::string& id) { tray_handler(application, id); });
    application.managed->manage(make_tray_record(application, *port));
    application.managed->manage(ready);
  }

  void set_ready(std::string version) {
    auto held = ready->version.lock();
    **held = std::move(version);
  }
  // A push step that changes nothing the tray shows.
  void push_unrelated() {
    ASSERT_TRUE(push_state(app, [](AppState& s) -> Change {
      s.settings.theme = s.settings.theme == Theme::kDark ? Theme::kLight : Theme::kDark;
      return {};
    }));
  }
  bool compact() {
    auto state = app->state.lock();
    return (*state)->settings.compact;
  }
  // Makes compact mode allowed (onboarding done, signed in, asked about improving).
  void allow_compact() {
    auto state = app->state.lock();
    (*state)->onboard.pane = OnboardPane::kDone;
    (*state)->signed_in = true;
    (*state)->settings.improve_asked = true;
  }

  vz::test::TempDir dir;
  vz::core::ManualMainQueue queue;
  std::shared_ptr<HeadlessAppShell> shell;
  Application application;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<App> app;
  std::shared_ptr<update::Ready> ready = std::make_shared<update::Ready>();
  std::vector<std::string> steps;
};

TEST_F(RunTest, TrayFollowsTheEffectsAndTheReadyUpdateAndAnUnchangedKeyMakesNoCall) {
  ASSERT_TRUE(push_state(app, [](AppState&) -> Change { return {}; }));
  EXPECT_EQ(shell->tray->take_calls(), (std::vector<std::string>{"menu", "icon running", "title Vesmor"}));
  EXPECT_EQ(labels(shell->tray->rows()), (std::vector<std::string>{"Open Vesmor", "Pause effects", "Settings…", "---",
                                                                   "Vesmor 0.1.176", "---", "Quit Vesmor"}));
  push_unrelated();
  EXPECT_TRUE(shell->tray->take_calls().empty()) << "same key, no call";

  shell->choose("toggle");
  EXPECT_EQ(shell->tray->take_calls(), (std::vector<std::string>{"menu", "icon paused", "title Vesmor (paused)"}));
  EXPECT_EQ(shell->tray->rows()[1].label, "Resume effects");
  EXPECT_EQ(backend->enabled_calls, std::vector<bool>{false});

  set_ready("0.2.0");
  push_unrelated();
  EXPECT_EQ(shell->tray->take_calls().size(), 3u);
  const auto rows = shell->tray->rows();
  EXPECT_EQ(labels(rows), (std::vector<std::string>{"Open Vesmor", "Resume effects", "Settings…", "---",
                                                    "Vesmor 0.1.176", "Restart to update", "---", "Quit Vesmor"}));
  EXPECT_FALSE(rows[4].enabled);
  EXPECT_EQ(rows[5].id, "restart");

  shell->choose("version");
  shell->choose("nonsense");
  EXPECT_TRUE(shell->tray->take_calls().empty());
  EXPECT_TRUE(shell->exits.empty());
}

TEST_F(RunTest, RebuildsFromOtherThreadsRunOnTheMainQueue) {
  application.shell = shell;
  HeadlessAppShellOptions options;
  options.queue = &queue;
  options.on_main_thread = [] { return false; };
  auto off_main = std::make_shared<HeadlessAppShell>(std::move(options));
  Application elsewhere;
  elsewhere.shell = off_main;
  elsewhere.managed->manage(make_tray_record(elsewhere, off_main->tray));
  StateSnapshot snap;
  ASSERT_TRUE(build_menu(elsewhere, snap));
  EXPECT_TRUE(off_main->tray->take_calls().empty());
  queue.run_all();
  EXPECT_EQ(off_main->tray->take_calls(), (std::vector<std::string>{"menu", "icon running", "title Vesmor"}));
}

TEST_F(RunTest, QuitAndRestartWriteThePendingFilesFirst) {
  push_unrelated();
  ASSERT_FALSE(fs::exists(dir.path() / "settings.json"));
  shell->choose("quit");
  EXPECT_EQ(shell->exits, std::vector<int>{0});
  for (const char* name : {"settings.json", "looks.json", "voices.json"})
    EXPECT_TRUE(fs::exists(dir.path() / name)) << name;

  fs::remove(dir.path() / "settings.json");
  push_unrelated();
  shell->choose("restart");
  EXPECT_EQ(shell->restarts, 1);
  EXPECT_TRUE(fs::exists(dir.path() / "settings.json"));
  EXPECT_EQ(shell->exits, std::vector<int>{0}) << "a restart is no exit";
}

TEST_F(RunTest, OpenWithAReadyUpdateRelaunchesOnlyWhileTheWindowIsHidden) {
  set_ready("0.2.0");
  // Visible: shown again, nothing restarts.
  shell->window.visible = true;
  shell->choose("open");
  EXPECT_TRUE(shell->exits.empty());
  EXPECT_EQ(shell->restarts, 0);
  auto ops = shell->window.take_ops();
  EXPECT_NE(std::ranges::find(ops, "present"), ops.end());

  // A call being held keeps the old copy too.
  shell->window.visible = false;
  *app->frame_stats->in_call = 1;
  EXPECT_FALSE(reopen_restart(application));
  *app->frame_stats->in_call = 0;

  // Hidden: the relaunch (a shell that waits for this test's process, then runs `true`).
  application.executable = "/bin/true";
  push_unrelated();
  testing::internal::CaptureStderr();
  shell->choose("open");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(shell->exits, std::vector<int>{0});
  EXPECT_NE(log.find("Vesmor: opened again, restarting into 0.2.0\n"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(dir.path() / "settings.json")) << "the relaunch writes the pending files";

  // Without a usable shell the program's own restart runs.
  application.relaunch_shell = (dir.path() / "no-shell").string();
  testing::internal::CaptureStderr();
  on_run_event(application, RunEvent::kReopen);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Vesmor: relaunching: "), std::string::npos);
  EXPECT_EQ(shell->restarts, 1);
}

TEST_F(RunTest, OpenWhileHiddenShowsTheWindowCompactOnlyWhenCompactModeMayBeOn) {
  {
    auto state = app->state.lock();
    (*state)->settings.compact = false;
  }
  // Compact mode may not be on: the window comes back in its normal frame.
  shell->choose("open");
  queue.run_all();
  EXPECT_FALSE(compact());
  EXPECT_TRUE(shell->window.visible) << "the tray is the only way back to a closed window";
  EXPECT_TRUE(shell->window.decorated);

  // It may be on: the window comes back as the compact panel.
  shell->window.visible = false;
  allow_compact();
  shell->choose("open");
  queue.run_all();  // the scheduled compact frame change
  EXPECT_TRUE(compact());
  EXPECT_TRUE(shell->window.visible);
  EXPECT_EQ(shell->window.size, std::pair(340.0, 271.0));
  EXPECT_FALSE(shell->window.decorated);

  // Compact and hidden: shown again as the panel.
  shell->window.visible = false;
  shell->choose("open");
  EXPECT_TRUE(shell->window.visible);
}

TEST_F(RunTest, SettingsLeavesCompactModeShowsTheWindowAndOpensTheSettings) {
  allow_compact();
  ASSERT_TRUE(push_state(app, [](AppState& s) -> Change {
    s.settings.compact = true;
    return {};
  }));
  queue.run_all();
  ASSERT_EQ(shell->window.size, std::pair(340.0, 271.0));

  shell->choose("settings");
  EXPECT_FALSE(compact());
  EXPECT_TRUE(shell->window.visible);
  EXPECT_EQ(shell->window.size, std::pair(1280.0, 880.0));
  EXPECT_TRUE(shell->window.decorated);
  const auto events = shell->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "open-settings");
  EXPECT_FALSE(events.back().second.has_value());
}

TEST_F(RunTest, ShowMainWindowShowsStuckThenUnsticksAndTellsTheBackend) {
  shell->window.position = {5000, 5000};  // on no display
  ASSERT_TRUE(show_main_window(application));
  const auto ops = shell->window.take_ops();
  EXPECT_EQ(ops, (std::vector<std::string>{"no taskbar", "center", "stick", "present", "deiconify", "taskbar",
                                           "show and focus", "focus"}));
  const auto calls = backend->call_names();
  EXPECT_NE(std::ranges::find(calls, "set_window_open"), calls.end());
  // The unstick comes back through the main queue once its thread has slept.
  while (shell->window.take_ops().empty() && queue.pending() == 0) std::this_thread::yield();
  queue.run_all();
  EXPECT_EQ(shell->window.take_ops(), std::vector<std::string>{"unstick"});

  application.shell = nullptr;
  EXPECT_EQ(show_main_window(application), std::unexpected(std::string("no main window")));
}

TEST_F(RunTest, ExitRunsEveryStepInOrder) {
  {
    auto state = app->state.lock();
    (*state)->capture = true;
  }
  push_unrelated();
  on_run_event(application, RunEvent::kExit);
  EXPECT_EQ(steps, (std::vector<std::string>{"monitor off", "voice analysis off", "account refresher ended",
                                             "capture segment ended", "cue stopped", "open call ended", "store flushed",
                                             "recorder stopped"}));
  EXPECT_TRUE(fs::exists(dir.path() / "settings.json"));
  EXPECT_EQ(backend->call_names().back(), "stop_recorder");

  // Without a capture the two capture steps are left out; without an App only the first three run.
  steps.clear();
  {
    auto state = app->state.lock();
    (*state)->capture = false;
  }
  on_run_event(application, RunEvent::kExit);
  EXPECT_EQ(steps, (std::vector<std::string>{"monitor off", "voice analysis off", "account refresher ended",
                                             "open call ended", "store flushed", "recorder stopped"}));
  Application bare;
  std::vector<std::string> bare_steps;
  bare.exit_trace = [&](std::string_view step) { bare_steps.emplace_back(step); };
  on_run_event(bare, RunEvent::kExit);
  EXPECT_EQ(bare_steps, (std::vector<std::string>{"monitor off", "voice analysis off", "account refresher ended"}));
}

TEST_F(RunTest, ExitClosesTheOpenCallIntoTheLog) {
  call_log().store.reset();
  {
    auto log = use_call_log(app->store.get());
    log->open = Call{"c1", 1700000000.0, 25.0, 0.0, 0.0};
  }
  on_run_event(application, RunEvent::kExit);
  auto saved = parse_calls(read_text(dir.path() / "calls.json"));
  call_log().store.reset();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->open);
  ASSERT_EQ(saved->done.size(), 1u);
  EXPECT_EQ(saved->done[0].id, "c1");
}

TEST_F(RunTest, VoiceAnalysisWatchOffStopsTheMeter) {
  set_voice_analysis_watch(true);
  auto& slot = voice_analysis_slot();
  {
    std::lock_guard lock(slot.mutex);
    slot.analysis.feed(std::vector<float>(960 * 3, 0.5f), 48000);
    ASSERT_TRUE(slot.analysis.speaking);
  }
  EXPECT_TRUE(voice_analysis_watch.load());
  on_run_event(application, RunEvent::kExit);
  EXPECT_FALSE(voice_analysis_watch.load());
  std::lock_guard lock(slot.mutex);
  EXPECT_EQ(slot.analysis.level_meter, 0.0f);
  EXPECT_FALSE(slot.analysis.speaking);
}

TEST_F(RunTest, HairCheckClearsItsFlag) {
  auto busy = std::make_shared<std::atomic<bool>>(true);
  hair_check_thread(app, busy);
  EXPECT_FALSE(busy->load());
}

}  // namespace
}  // namespace vz::app
