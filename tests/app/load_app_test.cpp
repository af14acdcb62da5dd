#include "vz/app/state/app_state.h"
#include "vz/app/state/shots.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes/fakes.h"
#include "vz/app/state/push.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using test::FakeBackend;
using test::FakeShell;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

struct LoadFixture : ::testing::Test {
  TempDir dir;
  FakeBackend backend;
  LoadEnv env;
  AppState load() { return load_app(dir.path(), dir.path(), backend, false, env); }
  AppState load_with_settings(const std::string& members) {
    write_text(dir.path() / "settings.json",
               "{\"enabled\": true, \"camera\": \"cam\"" + (members.empty() ? "" : ", " + members) + "}");
    return load();
  }
};

TEST_F(LoadFixture, AFirstStartGivesTheInitialValues) {
  backend.camera_list = {{"c1", "Camera One"}};
  env.microphones = {{"m1", "Mic"}};
  AppState s = load();
  ASSERT_EQ(s.looks.size(), 1u);
  EXPECT_EQ(s.looks[0], default_look());
  EXPECT_EQ(s.looks[0].name, "Default");
  EXPECT_EQ(s.look_id, "default");
  ASSERT_EQ(s.voices.list.size(), 1u);
  EXPECT_EQ(s.voices.list[0], own_voice());
  EXPECT_EQ(s.voices.chosen, "own");
  EXPECT_EQ(s.settings.palette, "strawberry");
  EXPECT_EQ(s.settings.theme, Theme::kSystem);
  EXPECT_EQ(s.settings.call_quality, 16);
  EXPECT_EQ(s.camera, "default");
  EXPECT_EQ(s.microphone, "default");
  EXPECT_EQ(s.cameras, backend.camera_list);
  EXPECT_EQ(s.microphones, env.microphones);
  EXPECT_TRUE(s.enabled);
  EXPECT_FALSE(s.settings.compact);
  EXPECT_FALSE(s.settings.login_set);
  EXPECT_EQ(s.status, vz::engine::CameraStatus::Kind::kStarting);
  EXPECT_EQ(s.mic, MicPermission::kGranted);
  EXPECT_EQ(s.mic_ext, MicExt::kNone);
  EXPECT_EQ(s.onboard.pane, OnboardPane::kDone);
  EXPECT_EQ(s.onboard.shots, all_shot_names());
  EXPECT_EQ(s.onboard.speed, 1.0);
  EXPECT_EQ(s.hair.min_s, 180);
  EXPECT_EQ(s.hair.max_s, 600);
  EXPECT_EQ(s.output.name, "Vesmor Camera");
  EXPECT_FALSE(s.output.available);
}

TEST_F(LoadFixture, StoredSettingsAsTheStartTakesThem) {
  struct Row {
    const char* what;
    std::string members;
    std::function<void(const AppState&)> check;
  };
  const std::vector<Row> rows = {
      {"callQuality 4 starts at 16", "\"callQuality\": 4",
       [](const AppState& s) { EXPECT_EQ(s.settings.call_quality, 16); }},
      {"improve without improveAsked", "\"improve\": true, \"improveVoice\": true",
       [](const AppState& s) {
         EXPECT_FALSE(s.settings.improve);
         EXPECT_FALSE(s.settings.improve_voice);
       }},
      {"a file without theme gives light", "", [](const AppState& s) { EXPECT_EQ(s.settings.theme, Theme::kLight); }},
      {"hair recording starts waiting for the next call", "\"hair\": {\"step\": \"recording\", \"now\": true}",
       [](const AppState& s) {
         EXPECT_EQ(s.hair.step, HairStep::kNextCall);
         EXPECT_FALSE(s.hair.now);
       }},
      {"hair uploading starts idle", "\"hair\": {\"step\": \"uploading\"}",
       [](const AppState& s) { EXPECT_EQ(s.hair.step, HairStep::kIdle); }},
      {"hair failed starts idle", "\"hair\": {\"step\": \"failed\"}",
       [](const AppState& s) { EXPECT_EQ(s.hair.step, HairStep::kIdle); }},
      {"stored onboarding with no shots", "\"onboard\": {\"pane\": \"capture\", \"next\": 40}",
       [](const AppState& s) {
         EXPECT_EQ(s.onboard.pane, OnboardPane::kCapture);
         EXPECT_EQ(s.onboard.shots, all_shot_names());
         EXPECT_EQ(s.onboard.next, all_shot_names().size());
         EXPECT_EQ(s.onboard.speed, 1.0);
       }},
      {"camera and microphone as stored", "\"microphone\": \"m9\"",
       [](const AppState& s) {
         EXPECT_EQ(s.camera, "cam");
         EXPECT_EQ(s.microphone, "m9");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.check(load_with_settings(row.members));
  }
}

TEST_F(LoadFixture, MockJobsAreDroppedWithOneLineAndDefaultJobsFollowTheMove) {
  write_text(
      dir.path() / "looks.json",
      R"({"lookId": "default", "sliders": true, "looks": [{"id": "default", "name": "Default", "values": {"light.warmth": 3}}]})");
  ::testing::internal::CaptureStderr();
  AppState s = load_with_settings(
      R"("shape": {"jobs": [{"id": "a", "step": "job", "job_id": "mock-1"},
          {"id": "b", "step": "job", "job_id": "mock-2"},
          {"id": "c", "step": "downloading", "job_id": "real", "look": "default"}]})");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Vesmor: dropping look job(s) left by the mock backend\n");
  ASSERT_EQ(s.shape.jobs.size(), 1u);
  EXPECT_EQ(s.shape.jobs[0].id, "c");
  EXPECT_EQ(s.shape.jobs[0].look, s.look_id);
  EXPECT_NE(s.look_id, "default");
  EXPECT_EQ(s.looks[1].id, s.look_id);
}

TEST_F(LoadFixture, AJobTargetCountsOnlyWithTheAppsOwnPicturesOfTheDataFolder) {
  const std::string data = dir.path().string();
  const std::string approve = data + "/chats/A/approve/";
  struct Case {
    std::string what;
    std::optional<std::string> png_path;
    std::vector<std::string> approved;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"a numbered look target", data + "/look_target_lj-1-1.png", {}, true},
      {"the older look targets", data + "/look_target.png", {}, true},
      {"the older model target", data + "/look_model_target.png", {}, true},
      {"approval pictures", data + "/look_target_lj-1-2.png", {approve + "s1.png", approve + "s2.png"}, true},
      {"no picture at all", std::nullopt, {}, true},
      {"the account file", data + "/cloud.json", {}, false},
      {"a file elsewhere", "/etc/passwd", {}, false},
      {"a relative name", "look_target_lj-1-1.png", {}, false},
      {"out through a dot-dot", data + "/chats/../look_target_lj-1-1.png", {}, false},
      {"a look target in a subfolder", data + "/chats/look_target_lj-1-1.png", {}, false},
      {"an approved account file", data + "/look_target_lj-1-1.png", {data + "/cloud.json"}, false},
      {"an approved file out of its folder",
       data + "/look_target_lj-1-1.png",
       {approve + "s1.png", approve + "../../../cloud.json"},
       false},
      {"an approved file beside the chat", data + "/look_target_lj-1-1.png", {data + "/chats/A/chat.json"}, false},
      {"an approval folder of no chat", data + "/look_target_lj-1-1.png", {data + "/chats/../approve/s1.png"}, false},
      {"the approval folder itself", data + "/look_target_lj-1-1.png", {approve}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vz::core::Json target = {{"png_path", c.png_path ? vz::core::Json(*c.png_path) : vz::core::Json(nullptr)},
                             {"words", "w"}};
    vz::core::Json approved = vz::core::Json::array();
    for (const std::string& path : c.approved) approved.push_back({{"png_path", path}});
    if (!approved.empty()) target["approved"] = approved;
    const vz::core::Json jobs = vz::core::Json::array({
        {{"id", "sending"}, {"step", "sending"}, {"target", target}},
        {{"id", "running"}, {"step", "job"}, {"job_id", "j1"}, {"target", target}},
    });
    ::testing::internal::CaptureStderr();
    AppState s = load_with_settings("\"shape\": " + vz::core::to_compact_json(vz::core::Json{{"jobs", jobs}}));
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (c.kept) {
      ASSERT_EQ(s.shape.jobs.size(), 2u);
      ASSERT_TRUE(s.shape.jobs[0].target);
      EXPECT_EQ(s.shape.jobs[0].target->png_path, c.png_path);
      EXPECT_EQ(s.shape.jobs[0].target->approved.size(), c.approved.size());
      EXPECT_TRUE(s.shape.jobs[1].target);
      EXPECT_EQ(log, "");
    } else {
      // The job that needs its picture to be sent is not restored; the one at the service goes on.
      ASSERT_EQ(s.shape.jobs.size(), 1u);
      EXPECT_EQ(s.shape.jobs[0].id, "running");
      EXPECT_FALSE(s.shape.jobs[0].target);
      EXPECT_EQ(log,
                "Vesmor: ignoring 2 look job target(s) in settings.json naming a file that isn't the app's own "
                "picture\n");
    }
  }
}

TEST_F(LoadFixture, AnUnknownLookIdSelectsTheFirstLook) {
  write_text(
      dir.path() / "looks.json",
      R"({"lookId": "gone", "sliders": true, "looks": [{"id": "x", "name": "X", "values": {"light.warmth": 3}}]})");
  AppState s = load();
  EXPECT_EQ(s.look_id, "x");
  EXPECT_EQ(*s.values.find("light.warmth"), 3);
  EXPECT_EQ(s.looks[0].id, "default");
}

TEST_F(LoadFixture, SystemAnswers) {
  env.mic_authorisation = [] { return std::string("restricted"); };
  EXPECT_EQ(load().mic, MicPermission::kDenied);
  env.mic_authorisation = [] { return std::string("undetermined"); };
  EXPECT_EQ(load().mic, MicPermission::kUndetermined);

  env.has_mic_driver = true;
  env.install_prefix = "/usr";
  env.executable = "/usr/bin/vesmor";
  EXPECT_EQ(load().mic_ext, MicExt::kOk);
  env.executable = "/home/me/Downloads/vesmor/vesmor";
  EXPECT_EQ(load().mic_ext, MicExt::kMove);
  env.executable.reset();
  EXPECT_EQ(load().mic_ext, MicExt::kMove);
}

TEST_F(LoadFixture, CompactStaysOffWhileTheAccountIsLocked) {
  backend.is_signed_in = true;
  AppState s = load_with_settings("\"improveAsked\": true, \"compact\": true");
  EXPECT_TRUE(s.settings.compact);
  EXPECT_TRUE(s.signed_in);
}

TEST(PathRules, InstalledPlaceAndMountedImage) {
  struct Row {
    const char* exe;
    bool installed;  // under /usr
    bool mounted;
  };
  const std::vector<Row> rows = {
      {"/usr/bin/vesmor", true, false},
      {"/usr/../home/vesmor", false, false},
      {"/usrx/bin/vesmor", false, false},
      {"/opt/vesmor/vesmor", false, false},
      {"/media/me/disk/vesmor", false, true},
      {"/run/media/me/disk/vesmor", false, true},
      {"/tmp/.mount_abc/usr/bin/vesmor", false, true},
      {"/tmp/vesmor", false, false},
      {"/tmp/ci/build/bin/vesmor", false, false},
      {"/tmp/x/.mount_abc/vesmor", false, false},
      {"relative/vesmor", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.exe);
    EXPECT_EQ(in_installed_place(row.exe, "/usr"), row.installed);
    EXPECT_EQ(on_mounted_image(row.exe), row.mounted);
  }
}

TEST(PathRules, EveryVersionFolderOfAPerUserInstallIsInstalled) {
  vz::test::TempDir dir;
  const fs::path app = dir.path() / "vesmor" / "app";
  for (const char* version : {"1.0.0", "1.1.0"}) fs::create_directories(app / version / "bin");
  // The old copy still runs after an update moved `current` on.
  fs::create_directory_symlink("1.1.0", app / "current");
  EXPECT_TRUE(in_installed_place(app / "1.0.0" / "bin" / "vesmor", "/usr"));
  EXPECT_TRUE(in_installed_place(app / "1.1.0" / "bin" / "vesmor", "/usr"));
  EXPECT_FALSE(in_installed_place(app / "latest" / "bin" / "vesmor", "/usr"));
}

std::string golden(const std::string& name) { return read_text(fs::path(VZ_APP_GOLDEN_DIR) / name); }

TEST(FirstStart, OnePushWritesTheGoldenFiles) {
  TempDir dir;
  auto backend = std::make_shared<FakeBackend>();
  auto app = std::make_shared<App>();
  app->backend = backend;
  app->shell = std::make_shared<FakeShell>();
  app->store = Store::create(dir.path(), StoreOptions{std::chrono::milliseconds(1), {}, {}});
  {
    auto state = app->state.lock();
    **state = load_app(dir.path(), dir.path(), *backend, false, LoadEnv{});
  }
  auto pushed = push_state(app, [](AppState& s) -> std::expected<void, std::string> {
    s.looks.push_back(Look{"a1", "Look 2", Sliders{{"light.warmth", 1.0}, {"skin.smooth.even", 0.1}}, "p"});
    s.look_id = "a1";
    s.values = s.looks.back().values;
    Voice robot;
    robot.id = "robot";
    robot.name = "Robot";
    robot.shift = 0.1f;
    robot.her_hz = NAN;
    robot.nudge = 1.0f;
    robot.values.set("voice.pitch", 30);
    s.voices.list.push_back(robot);
    s.hair.recorded_s = NAN;
    return {};
  });
  ASSERT_TRUE(pushed);
  app->store->flush();
  for (const char* name : {"settings.json", "looks.json", "voices.json"}) {
    SCOPED_TRACE(name);
    if (std::getenv("VZ_WRITE_GOLDEN")) write_text(fs::path(VZ_APP_GOLDEN_DIR) / name, read_text(dir.path() / name));
    EXPECT_EQ(read_text(dir.path() / name), golden(name));
  }
}

}  // namespace
}  // namespace vz::app
