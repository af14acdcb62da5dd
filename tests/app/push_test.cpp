#include "vz/app/state/push.h"

#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <thread>

#include "fakes/fakes.h"
#include "fakes/recording_voice_port.h"
#include "vz/test/temp_dir.h"
#include "vz/test/error_text.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using test::FakeBackend;
using test::FakeShell;

struct PushFixture : ::testing::Test {
  vz::test::TempDir dir;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<RecordingVoicePort> voice = std::make_shared<RecordingVoicePort>();
  std::shared_ptr<App> app = std::make_shared<App>();

  void SetUp() override {
    StoreOptions options;
    options.quiet_period = std::chrono::hours(1);  // only flush() writes
    app->backend = backend;
    app->store = Store::create(dir.path(), options);
    app->shell = shell;
    app->voice_port = voice;
    AppState loaded = load_app(dir.path(), dir.path(), *backend, false, LoadEnv{});
    auto state = app->state.lock();
    **state = std::move(loaded);
  }

  std::expected<void, std::string> push(std::function<void(AppState&)> change) {
    return push_state(app, [change](AppState& s) -> std::expected<void, std::string> {
      change(s);
      return {};
    });
  }
  std::size_t event_count() {
    std::lock_guard lock(shell->mutex);
    return shell->events.size();
  }
  Json last_event() {
    std::lock_guard lock(shell->mutex);
    return *vz::core::parse_json(shell->events.back().second);
  }
  std::size_t params_calls() {
    std::lock_guard lock(backend->mutex);
    return backend->look_params.size();
  }
  bool files_written() {
    app->store->flush();
    return fs::exists(dir.path() / "settings.json") && fs::exists(dir.path() / "looks.json") &&
           fs::exists(dir.path() / "voices.json");
  }
  // Leaves the default look with a look of its own selected.
  void select_own_look() {
    ASSERT_TRUE(push([](AppState& s) {
      s.looks.push_back(Look{"mine", "Mine", {}, std::nullopt});
      s.look_id = "mine";
    }));
  }
};

TEST_F(PushFixture, ASettingPushesOnceWithoutTouchingTheLookParameters) {
  ASSERT_TRUE(push([](AppState& s) { s.settings.theme = Theme::kDark; }));
  ASSERT_EQ(event_count(), 1u);
  EXPECT_EQ(shell->events[0].first, "state");
  EXPECT_EQ(last_event()["settings"]["theme"], "dark");
  EXPECT_EQ(shell->menus, 1);
  EXPECT_EQ(params_calls(), 0u);
  EXPECT_TRUE(files_written());
}

TEST_F(PushFixture, OnlyEngineKeysRecomputeTheLookParameters) {
  select_own_look();
  std::size_t before = params_calls();
  ASSERT_TRUE(push([](AppState& s) { s.values.set("light.warmth", 10); }));
  EXPECT_EQ(params_calls(), before + 1);
  ASSERT_TRUE(push([](AppState& s) { s.values.set("debug.masks", 1); }));
  ASSERT_TRUE(push([](AppState& s) { s.values.remove("debug.masks"); }));
  EXPECT_EQ(params_calls(), before + 1);
  ASSERT_TRUE(push([](AppState& s) { s.values.set("face.shape.amount", 0.5); }));
  EXPECT_EQ(params_calls(), before + 2);
  // The look follows the current sliders.
  Json state = last_event();
  EXPECT_EQ(state["looks"][1]["values"]["light.warmth"], 10);
  EXPECT_EQ(state["values"]["face.shape.amount"], 0.5);
}

TEST_F(PushFixture, EyeContactRecomputesOnceEvenWithoutAFittedModel) {
  ASSERT_TRUE(push([](AppState& s) { s.settings.eye_contact = true; }));
  ASSERT_EQ(params_calls(), 1u);
  EXPECT_FALSE(backend->look_params[0].contains("face.eyes.contact"));
  ASSERT_TRUE(push([](AppState& s) { s.eyes.fitted = true; }));
  ASSERT_EQ(params_calls(), 2u);
  EXPECT_EQ(*backend->look_params[1].find("face.eyes.contact"), 100);
  EXPECT_FALSE(last_event()["values"].contains("face.eyes.contact"));
}

TEST_F(PushFixture, TheEngineStaysOffWhileTheAccountIsLocked) {
  ASSERT_TRUE(push([](AppState& s) {
    s.account = AccountState{};
    s.account->locked = true;
    s.enabled = false;
  }));
  ASSERT_TRUE(push([](AppState& s) { s.enabled = true; }));
  ASSERT_TRUE(push([](AppState& s) { s.account->locked = false; }));
  ASSERT_TRUE(push([](AppState& s) { s.enabled = false; }));
  ASSERT_TRUE(push([](AppState& s) { s.enabled = true; }));
  EXPECT_EQ(backend->enabled_calls, (std::vector<bool>{false, false, false, true}));
}

TEST_F(PushFixture, SigningOutSwitchesCompactOffInTheSameSnapshotAndReappliesItAfterTheEvent) {
  ASSERT_TRUE(push([](AppState& s) {
    s.signed_in = true;
    s.settings.improve_asked = true;
    s.settings.compact = true;
  }));
  EXPECT_EQ(last_event()["settings"]["compact"], true);
  shell->queue.run_all();
  int applied = shell->compact_applied;
  ASSERT_TRUE(push([](AppState& s) { s.signed_in = false; }));
  EXPECT_EQ(last_event()["settings"]["compact"], false);
  EXPECT_EQ(shell->queue.pending(), 1u);
  shell->queue.run_all();
  EXPECT_EQ(shell->compact_applied, applied + 1);
  EXPECT_EQ(shell->events_at_compact.back(), event_count());
}

TEST_F(PushFixture, TheEyesStepOfACaptureReappliesTheCompactWindow) {
  ASSERT_TRUE(push([](AppState& s) { s.onboard.pane = OnboardPane::kCapture; }));
  EXPECT_EQ(shell->queue.pending(), 0u);
  ASSERT_TRUE(push([](AppState& s) { s.onboard.eyes = true; }));
  EXPECT_EQ(shell->queue.pending(), 1u);
  ASSERT_TRUE(push([](AppState& s) { s.settings.theme = Theme::kDark; }));
  EXPECT_EQ(shell->queue.pending(), 1u);
}

TEST_F(PushFixture, AQueuedCompactWindowTaskLetsTheShellGo) {
  ASSERT_TRUE(push([](AppState& s) { s.onboard.pane = OnboardPane::kCapture; }));
  ASSERT_TRUE(push([](AppState& s) { s.onboard.eyes = true; }));
  ASSERT_EQ(shell->queue.pending(), 1u);
  // The task waits on the shell's own queue and never runs: once nobody else holds the shell,
  // it is gone.
  std::weak_ptr<FakeShell> held = shell;
  app->shell.reset();
  shell.reset();
  EXPECT_TRUE(held.expired());
}

TEST_F(PushFixture, AFailingChangeEmitsAndQueuesNothing) {
  auto result = push_state(app, [](AppState& s) -> std::expected<void, std::string> {
    return std::unexpected(
        std::string(vz::test::error_text(select_look(s.looks, s.look_id, s.values, s.history, "zz")).value_or("")));
  });
  EXPECT_EQ(result, std::unexpected(std::string("no such look")));
  EXPECT_EQ(event_count(), 0u);
  EXPECT_EQ(shell->menus, 0);
  app->store->flush();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(PushFixture, AFailedEmitSkipsTheMenuAndKeepsTheChange) {
  shell->emit_error = "no web view";
  EXPECT_EQ(push([](AppState& s) { s.settings.theme = Theme::kDark; }), std::unexpected(std::string("no web view")));
  EXPECT_EQ(shell->menus, 0);
  EXPECT_TRUE(files_written());
  shell->emit_error.reset();
  shell->menu_error = "no tray";
  EXPECT_EQ(push([](AppState&) {}), std::unexpected(std::string("no tray")));
  EXPECT_EQ(last_event()["settings"]["theme"], "dark");
}

TEST_F(PushFixture, GetStateAnswersTheNextEventsBytes) {
  auto state = get_state(*app);
  ASSERT_TRUE(state);
  ASSERT_TRUE(push([](AppState&) {}));
  std::lock_guard lock(shell->mutex);
  EXPECT_EQ(*state, shell->events.back().second);
}

TEST_F(PushFixture, TwoPushingThreadsEmitInLockOrder) {
  std::latch start(2);
  auto pusher = [&] {
    start.arrive_and_wait();
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(push([](AppState& s) { ++s.hair.lost_fades; }));
    }
  };
  std::thread a(pusher), b(pusher);
  a.join();
  b.join();
  std::lock_guard lock(shell->mutex);
  ASSERT_EQ(shell->events.size(), 200u);
  for (std::size_t i = 0; i < 200; ++i) {
    auto json = vz::core::parse_json(shell->events[i].second);
    ASSERT_EQ((*json)["hair"]["lostFades"], i + 1);
  }
}

TEST_F(PushFixture, AThrowingChangePoisonsTheLock) {
  ::testing::internal::CaptureStderr();
  auto result = push_state(app, [](AppState& s) -> std::expected<void, std::string> {
    s.settings.theme = Theme::kDark;
    throw std::runtime_error("boom");
  });
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, std::unexpected(std::string("internal error: boom")));
  EXPECT_EQ(log, "Vesmor: a change of the state failed: boom\n");
  EXPECT_EQ(push([](AppState&) {}), std::unexpected(std::string("poisoned lock: another task failed inside")));
  EXPECT_EQ(get_state(*app), std::unexpected(std::string("poisoned lock: another task failed inside")));
  EXPECT_EQ(event_count(), 0u);
}

TEST_F(PushFixture, TheDefaultLookStaysFirstAndEmpty) {
  ASSERT_TRUE(push([](AppState& s) {
    s.values.set("light.warmth", 4);  // the default look is current
    s.looks[0].name = "Renamed";
  }));
  Json state = last_event();
  EXPECT_EQ(state["values"], Json::object());
  EXPECT_EQ(state["looks"][0]["name"], "Default");
  EXPECT_EQ(state["looks"][0]["values"], Json::object());
}

TEST_F(PushFixture, TheWantedVoiceIsLoadedWhenItChanges) {
  ASSERT_TRUE(push([](AppState& s) {
    Voice v;
    v.id = "robot";
    v.files = "/voices/robot";
    v.shared = "/voices/shared";
    v.her_hz = 150;
    v.values.set("voice.pitch", 20);
    s.voices.list.push_back(v);
    s.voices.chosen = "robot";
  }));
  EXPECT_EQ(*voice->fx().find("voice.pitch"), 20);
  // Neither another setting nor a newly learned pitch loads the voice again.
  ASSERT_TRUE(push([](AppState& s) { s.settings.theme = Theme::kDark; }));
  ASSERT_TRUE(push([](AppState& s) { s.voices.list[1].her_hz = 180; }));
  ASSERT_TRUE(push([](AppState& s) { s.enabled = false; }));
  EXPECT_TRUE(voice->fx().empty());  // effects off: every control 0
  auto loads = voice->loads();
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0]->id, "robot");
  EXPECT_EQ(loads[0]->folders, (std::vector<std::filesystem::path>{"/voices/robot", "/voices/shared"}));
  EXPECT_EQ(loads[0]->own_f0_hz, 150);
  EXPECT_FALSE(loads[1]);
}

TEST(StateJson, KeysInOrderWithTheTwoOmissions) {
  StateSnapshot s;
  s.looks = {default_look(), Look{"a", "A", Sliders{{"light.warmth", 1.0}}, "preset1"}};
  s.hair.recorded_s = std::nan("");
  s.eyes.training = INFINITY;
  std::string text = state_json(s);
  auto json = vz::core::parse_json(text);
  ASSERT_TRUE(json) << text;
  std::vector<std::string> keys;
  for (auto it = json->begin(); it != json->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "enabled",     "values",  "lookId",    "looks",     "camera",   "cameras",       "microphone",
                      "microphones", "micPoor", "voiceSlow", "voiceLive", "status",   "statusMessage", "output",
                      "hair",        "shape",   "redo",      "onboard",   "settings", "signedIn",      "account",
                      "mock",        "local",   "at",        "mic",       "micExt",   "voices",        "eyes"}));
  EXPECT_FALSE((*json)["looks"][0].contains("preset"));
  EXPECT_EQ((*json)["looks"][1].back(), "preset1");
  EXPECT_NE(text.find("\"light.warmth\":1.0"), std::string::npos);
  EXPECT_TRUE((*json)["hair"]["recordedS"].is_null());
  EXPECT_TRUE((*json)["eyes"]["training"].is_null());
  EXPECT_TRUE((*json)["account"].is_null());

  s.account = AccountState{};
  EXPECT_FALSE((*vz::core::parse_json(state_json(s)))["account"].contains("born"));
  s.account->born = std::optional<std::string>();
  EXPECT_NE(state_json(s).find("\"born\":null,"), std::string::npos);
  s.account->born = std::optional<std::string>("2000-01-02");
  EXPECT_NE(state_json(s).find("{\"email\":null,\"born\":\"2000-01-02\",\"locked\":false"), std::string::npos);
}

// The state keeps these closed sets as enums; the page reads exactly these words.
TEST(StateJson, ClosedSetsReachThePageAsTheirWords) {
  using Kind = vz::engine::CameraStatus::Kind;
  const std::vector<std::pair<Kind, std::string>> kinds = {
      {Kind::kStarting, "starting"}, {Kind::kRunning, "running"}, {Kind::kPaused, "paused"}, {Kind::kNone, "none"},
      {Kind::kDenied, "denied"},     {Kind::kBusy, "busy"},       {Kind::kFailed, "failed"}};
  const std::vector<std::pair<MicPermission, std::string>> permissions = {
      {MicPermission::kGranted, "granted"},
      {MicPermission::kUndetermined, "undetermined"},
      {MicPermission::kDenied, "denied"}};
  const std::vector<std::pair<MicExt, std::string>> exts = {
      {MicExt::kNone, "none"}, {MicExt::kOk, "ok"}, {MicExt::kMove, "move"}};
  auto page = [](const StateSnapshot& s) { return *vz::core::parse_json(state_json(s)); };
  StateSnapshot s;
  for (const auto& [kind, word] : kinds) {
    s.status = kind;
    EXPECT_EQ(page(s)["status"], word);
  }
  for (const auto& [permission, word] : permissions) {
    s.mic = permission;
    EXPECT_EQ(page(s)["mic"], word);
    EXPECT_EQ(read_mic_permission(word), permission) << word;
  }
  for (const char* other : {"restricted", "", "Granted"}) EXPECT_EQ(read_mic_permission(other), MicPermission::kDenied);
  for (const auto& [ext, word] : exts) {
    s.mic_ext = ext;
    EXPECT_EQ(page(s)["micExt"], word);
  }
}

TEST(StateJson, ShapeJobsUseThePagesNames) {
  StateSnapshot s;
  ShapeJob job;
  job.id = "lj-1-1";
  job.step = JobStep::kJob;
  job.making_for = MakingFor{3, 2};
  job.upload_id = "hidden";
  s.shape.jobs.push_back(job);
  std::string text = state_json(s);
  EXPECT_NE(text.find("{\"id\":\"lj-1-1\",\"step\":\"job\",\"job\":null,\"error\":null,\"look\":"
                      "null,\"makingFor\":[3,2],\"short\":[],\"note\":null}"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace vz::app
