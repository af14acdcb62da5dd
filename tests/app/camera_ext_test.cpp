// The camera extension in the app: the C callback and its handler box, the status word, the
// command turn_on_camera, and the start-up check over the systemd manager with a fake systemctl.
#include "vz/app/devices/camera_ext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "fakes/cmd_fakes.h"
#include "fake_manager.h"
#include "vz/app/shell/setup.h"
#include "vz/camext/camext.h"
#include "vz/camext/systemd_manager.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
namespace cx = vz::camext;

// The process's module runs over whichever manager a test puts here.
class SwitchedManager final : public cx::ExtensionManager {
 public:
  void submit(cx::RequestKind kind, const std::string& identifier, std::shared_ptr<cx::RequestDelegate> delegate,
              cx::Post post) override {
    std::shared_ptr<cx::ExtensionManager> target;
    {
      std::lock_guard guard(lock);
      target = current;
    }
    target->submit(kind, identifier, std::move(delegate), std::move(post));
  }
  std::mutex lock;
  std::shared_ptr<cx::ExtensionManager> current;
};

std::shared_ptr<SwitchedManager> switched() {
  static const auto manager = [] {
    auto made = std::make_shared<SwitchedManager>();
    configure_camera_ext_module();  // the program's factory first, then ours in its place
    cx::set_module_factory([made] {
      return std::make_unique<cx::CamExtModule>(made, [] { return cx::ExtensionVersions{"0.1.0", "0.1.0"}; });
    });
    return made;
  }();
  return manager;
}

std::shared_ptr<cx::test::ScriptedManager> scripted() {
  auto manager = std::make_shared<cx::test::ScriptedManager>();
  std::lock_guard guard(switched()->lock);
  switched()->current = manager;
  return manager;
}

// ---- callback and handler box --------------------------------------------------------------

TEST(CameraExtCallback, StatusesMessagesAndTheBoxLife) {
  struct Case {
    std::int32_t status;
    const char* message;
    CamExtStatus seen_status;
    std::string seen_message;
    bool released;
  };
  using enum CamExtStatus;
  const Case cases[] = {
      {0, "", kEnabled, "", true},
      {1, "", kNeedsApproval, "", false},
      {2, "x", kAfterReboot, "x", true},
      {5, "com.vesmor.desktop.camext 8: bad", kFailed, "com.vesmor.desktop.camext 8: bad", true},
      {-1, "neg", kFailed, "neg", true},
      {9, "nine", kFailed, "nine", true},
      {3, nullptr, kNotInstalled, "", true},
      {4, "bad \xff byte", kWrongLocation, "bad \xEF\xBF\xBD byte", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto token = std::make_shared<int>(0);
    std::vector<std::pair<CamExtStatus, std::string>> seen;
    auto* box = HandlerBox::make([token, &seen](CamExtStatus s, const std::string& m) { seen.emplace_back(s, m); });
    camera_ext_callback(c.status, c.message, box);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, c.seen_status);
    EXPECT_EQ(seen[0].second, c.seen_message);
    EXPECT_EQ(token.use_count() == 1, c.released);
    if (!c.released) {
      camera_ext_callback(0, "", box);  // the final report follows and releases it
      EXPECT_EQ(token.use_count(), 1);
    }
  }
  // The consuming form calls once and frees the callable.
  auto token = std::make_shared<int>(0);
  int calls = 0;
  HandlerBox::call_consume(HandlerBox::make([token, &calls](CamExtStatus, const std::string&) { ++calls; }),
                           CamExtStatus::kEnabled, "");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(token.use_count(), 1);
}

// ---- the status word and the command --------------------------------------------------------

struct CameraExtCommand : test::CmdFixture {
  void SetUp() override {
    CmdFixture::SetUp();
    fs::create_directories(dir.path() / "res/camera");
    vz::test::write_text(dir.path() / "res/camera/Info.plist",
                         "<plist><dict><key>CFBundleShortVersionString</key><string>0.1.0</string>"
                         "<key>CFBundleVersion</key><string>0.1.0</string></dict></plist>");
    vz::test::write_text(dir.path() / "vesmor-camera", "");
    handle->camera_extension = system_camera_extension(CameraPlace{dir.path() / "res", dir.path() / "vesmor-camera"});
  }
  std::string ext() { return std::string(camera_ext_word(state().output.ext)); }
};

TEST_F(CameraExtCommand, ApproveThenOnWithTheBoxAliveInBetween) {
  auto manager = scripted();
  const long users = handle->app.use_count();
  const Answer answer = run("turn_on_camera");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.body, "null") << "answered before any outcome";
  ASSERT_EQ(manager->count(), 1u);
  EXPECT_EQ(manager->at(0).kind, cx::RequestKind::kActivation);
  EXPECT_EQ(handle->app.use_count(), users + 1) << "the box holds the app";

  manager->answer(0, [](cx::RequestDelegate& d) { d.needs_approval(); });
  cx::process_module().drain();
  EXPECT_EQ(ext(), "approve");
  EXPECT_EQ(handle->app.use_count(), users + 1) << "the box waits for the final report";

  manager->answer(0, [](cx::RequestDelegate& d) { d.finished(cx::kCompleted); });
  cx::process_module().drain();
  EXPECT_EQ(ext(), "on");
  EXPECT_EQ(handle->app.use_count(), users) << "released after the final report";
}

TEST_F(CameraExtCommand, AFailureLogsItsMessage) {
  auto manager = scripted();
  ASSERT_TRUE(run("turn_on_camera").ok);
  ::testing::internal::CaptureStderr();
  manager->answer(0, [](cx::RequestDelegate& d) { d.failed({"com.vesmor.desktop.camext", 8, "bad signature"}); });
  cx::process_module().drain();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ext(), "failed");
  EXPECT_NE(log.find("Vesmor: Vesmor Camera: com.vesmor.desktop.camext 8: bad signature\n"), std::string::npos) << log;
}

TEST_F(CameraExtCommand, WithoutTheCameraFilesNothingIsAsked) {
  auto manager = scripted();
  for (auto extension : {std::shared_ptr<CameraExtension>(),
                         system_camera_extension(CameraPlace{dir.path() / "none", dir.path() / "vesmor-camera"}),
                         system_camera_extension(CameraPlace{dir.path() / "res", dir.path() / "no-camera"})}) {
    handle->camera_extension = extension;
    const Answer answer = run("turn_on_camera");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, "this build has no Vesmor Camera");
  }
  EXPECT_EQ(manager->count(), 0u);
}

// ---- the start-up check over the systemd manager ---------------------------------------------

constexpr const char* kFakeSystemctl = R"sh(#!/bin/bash
printf '%s\n' "$*" >> "$VZ_FAKE_SYSTEMCTL_DIR/log"
case "$2" in
  is-enabled) if [[ -f "$VZ_FAKE_SYSTEMCTL_DIR/enabled" ]]; then echo enabled; else echo disabled; exit 1; fi ;;
  enable) touch "$VZ_FAKE_SYSTEMCTL_DIR/enabled" ;;
esac
)sh";

TEST_F(CameraExtCommand, FirstStartWithoutUnitOrMarkerOffersTheCameraOnce) {
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  vz::test::write_text(bin / "systemctl", kFakeSystemctl);
  fs::permissions(bin / "systemctl", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  setenv("VZ_FAKE_SYSTEMCTL_DIR", dir.path().c_str(), 1);
  cx::SystemdOptions options;
  options.unit_dir = dir.path() / "units";
  options.camera_executable = dir.path() / "vesmor-camera";
  options.info_plist = dir.path() / "res/camera/Info.plist";
  {
    std::lock_guard guard(switched()->lock);
    switched()->current = std::make_shared<cx::SystemdManager>(options);
  }
  const fs::path marker = dir.path() / "camera-ext-asked";
  CamExtContext context{handle->app, marker, [] { return false; }, handle->camera_extension};
  camera_extension_check(context);
  cx::process_module().drain();  // the query, which submits the activation
  cx::process_module().drain();  // the activation
  setenv("PATH", old_path.c_str(), 1);
  unsetenv("VZ_FAKE_SYSTEMCTL_DIR");
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(ext(), "on");
  const std::string unit = vz::test::read_text(options.unit_dir / "vesmor-camera.service");
  EXPECT_NE(unit.find("ExecStart=\"" + options.camera_executable.string() + "\""), std::string::npos) << unit;
  EXPECT_EQ(vz::test::read_text(dir.path() / "log"),
            "--user is-enabled vesmor-camera.service\n--user is-enabled vesmor-camera.service\n"
            "--user daemon-reload\n--user enable --now vesmor-camera.service\n");
}

}  // namespace
}  // namespace vz::app
