// A per-user install's own devices let it in: the app is installed into a temporary home in the
// layout the self-updater keeps, the camera's unit and the microphone driver are installed the
// way the program installs them, and the camera and broker those name accept the installed app's
// path and refuse another program. An update into a new version folder writes both again.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "mic_test_support.h"
#include "vz/app/devices/camera_ext.h"
#include "vz/app/devices/mic_install.h"
#include "vz/app/shell/setup.h"
#include "vz/camext/camext.h"
#include "vz/camext/systemd_manager.h"
#include "vz/core/paths.h"
#include "vz/core/systemd_word.h"
#include "vz/test/temp_dir.h"
#include "vz/vcam/protocol.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
using mic::test::Child;
using vz::test::read_text;
using vz::test::write_text;

// systemctl and pw-cli stand-ins: systemctl remembers "enable" for "is-enabled"; no PipeWire runs.
void write_fake_programs(const fs::path& bin) {
  write_text(bin / "systemctl",
             "#!/bin/bash\n"
             "state=\"$(dirname \"$0\")/enabled\"\n"
             "case \"$2\" in\n"
             "  is-enabled) if [[ -f $state ]]; then echo enabled; else echo disabled; exit 1; fi ;;\n"
             "  enable) touch \"$state\" ;;\n"
             "esac\n"
             "exit 0\n");
  write_text(bin / "pw-cli", "#!/bin/sh\nexit 1\n");
  for (const char* name : {"systemctl", "pw-cli"}) fs::permissions(bin / name, fs::perms::owner_all);
}

// Runs the probe at `program` and returns its one line of output.
std::string probe(const fs::path& program, std::vector<std::string> args) {
  args.insert(args.begin(), program.string());
  Child::Options options = Child::with_argv(std::move(args));
  options.stdout_to_log = true;
  Child child(std::move(options));
  child.wait_exit();
  return child.lines().empty() ? "" : child.lines().front();
}

bool wait_for_file(const fs::path& path) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < until;) {
    std::error_code ec;
    if (fs::exists(path, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class InstalledDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    write_fake_programs(bin_.path());
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);
    // The program's resources as an install carries them: the camera's bundle plist.
    fs::create_directories(resources() / "camera");
    fs::copy_file(fs::path(VZ_RESOURCE_BUILD_DIR) / "camera" / "Info.plist", resources() / "camera" / "Info.plist");
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  fs::path resources() const { return bin_.path() / "resources"; }
  fs::path app_root() const { return home_.home() / ".local/share/vesmor/app"; }

  // Installs the probe as version `version` of the app and makes it current; its resolved path.
  fs::path install_app(const std::string& version) {
    const fs::path exe = app_root() / version / "bin" / "vesmor";
    fs::create_directories(exe.parent_path());
    fs::copy_file(VZ_DEVICE_PEER_PROBE, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    fs::remove(app_root() / "current.new");
    fs::create_directory_symlink(version, app_root() / "current.new");
    fs::rename(app_root() / "current.new", app_root() / "current");
    return fs::canonical(app_root() / "current" / "bin" / "vesmor");
  }

  // The camera's activation by the app at `app`, through the module the app uses: its reports.
  std::vector<std::pair<CamExtStatus, std::string>> camera_request(const fs::path& app, bool activate) {
    auto options = camext::product_systemd_options(VZ_CAMERA_PROGRAM, resources(), app, true);
    EXPECT_TRUE(options.has_value());
    std::vector<std::pair<CamExtStatus, std::string>> reports;
    std::mutex lock;
    const fs::path plist = options->info_plist;
    camext::CamExtModule module(std::make_shared<camext::SystemdManager>(*options),
                                [plist] { return camext::embedded_versions(plist); });
    camext::Handler record = [&](CamExtStatus status, std::string message) {
      std::lock_guard guard(lock);
      reports.emplace_back(status, std::move(message));
    };
    if (activate)
      module.activate(record);
    else
      module.query(record);
    module.drain();
    return reports;
  }

  mic::test::TempRuntime runtime_;  // before the home, whose HOME wins
  vz::test::TempHome home_;
  vz::test::TempDir bin_;
  std::string old_path_;
};

TEST_F(InstalledDevices, TheCameraAndTheBrokerAcceptTheInstalledAppAndRefuseAnotherProgram) {
  const fs::path app = install_app("1.0.0");
  const fs::path other = VZ_DEVICE_PEER_PROBE;  // the same program, from another place

  // The camera: the unit the app writes runs the camera with the app as its feeder.
  ASSERT_EQ(camera_request(app, true),
            (std::vector<std::pair<CamExtStatus, std::string>>{{CamExtStatus::kEnabled, ""}}));
  const std::string unit = read_text(home_.home() / ".config/systemd/user/vesmor-camera.service");
  const std::optional<std::string> exec = core::unit_exec_start(unit);
  ASSERT_TRUE(exec.has_value()) << unit;
  EXPECT_EQ(*exec, *core::systemd_quote(VZ_CAMERA_PROGRAM) + " --feeder " + *core::systemd_quote(app.string()));
  {
    Child camera({VZ_CAMERA_PROGRAM, "--feeder", *core::systemd_option_value(*exec, "--feeder")});
    ASSERT_TRUE(wait_for_file(fs::path(runtime_.runtime_dir()) / "com.vesmor.desktop.camera"));
    EXPECT_EQ(probe(other, {"camera"}), "camera " + std::to_string(vcam::kNope));
    EXPECT_TRUE(camera.wait_for_line("refused a sink client")) << "the other program is named in the log";
    EXPECT_EQ(probe(app, {"camera"}), "camera 0");
  }

  // The broker: the driver installed for the app lets the app write the ring, and nobody else.
  const InstallOutcome installed = run_install_script(fs::path(VZ_RESOURCE_BUILD_DIR) / "mic" / "install.sh",
                                                      fs::path(VZ_RESOURCE_BUILD_DIR) / "VesmorMicrophone.driver", app);
  ASSERT_EQ(installed, InstallOutcome::done()) << debug_form(installed);
  const std::optional<DriverInfo> driver = installed_driver();
  ASSERT_TRUE(driver.has_value());
  EXPECT_EQ(driver->writer, app.string());
  const std::string broker_unit = read_text(home_.home() / ".config/systemd/user/vesmor-mic-broker.service");
  const std::optional<std::string> writer = unit_writer(broker_unit);
  ASSERT_EQ(writer, app.string()) << broker_unit;
  {
    const fs::path broker = *core::installed_mic_driver_dir() / "Contents" / "vesmor-mic-broker";
    Child running({broker.string(), "--writer", *writer, "--test", "vz-installed-broker"});
    ASSERT_TRUE(running.wait_for_line("up:"));
    EXPECT_EQ(probe(other, {"mic", "vz-installed-broker"}), "mic -2");
    EXPECT_EQ(probe(app, {"mic", "vz-installed-broker"}), "mic 0");
  }

  // An update moves the app into a new version folder: both devices are installed again for it.
  const fs::path updated = install_app("1.0.1");
  ASSERT_NE(updated, app);
  EXPECT_EQ(camera_request(updated, false),
            (std::vector<std::pair<CamExtStatus, std::string>>{{CamExtStatus::kEnabled, "update"}}));
  EXPECT_EQ(camera_request(updated, true),
            (std::vector<std::pair<CamExtStatus, std::string>>{{CamExtStatus::kEnabled, ""}}));
  EXPECT_EQ(core::unit_exec_start(read_text(home_.home() / ".config/systemd/user/vesmor-camera.service")),
            *core::systemd_quote(VZ_CAMERA_PROGRAM) + " --feeder " + *core::systemd_quote(updated.string()));
  DriverInfo own = *driver;
  own.writer = updated.string();
  EXPECT_TRUE(driver_needs_install(own, installed_driver())) << "the broker still names the old folder";
}

}  // namespace
}  // namespace vz::app
