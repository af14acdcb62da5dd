// The camera process keeps the feeder's frame buffers and its other descriptors from the other
// programs of its account. Probed as an account without privileges that the camera runs as too:
// the suite's root opens every process's /proc files whatever they allow.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "vz/core/process.h"
#include "vz/test/deliberate_crash.h"
#include "vz/test/line_reader.h"
#include "vz/test/temp_dir.h"

namespace {
namespace fs = std::filesystem;

TEST(CameraProcess, ItsDescriptorsAreClosedToTheOtherProgramsOfItsAccount) {
  auto can = vz::core::run_capture({VZ_SAME_ACCOUNT_PROBE, "--exec", "/bin/true"});
  ASSERT_TRUE(can);
  if (can->status.code == 77) GTEST_SKIP() << "the probe can't change account: " << can->out;
  vz::test::TempDir runtime;
  fs::permissions(runtime.path(), fs::perms::all);
  vz::core::SpawnOptions options;
  options.env = {{"XDG_RUNTIME_DIR", runtime.path().string()}};
  vz::core::CaptureLimits limits;
  limits.time_limit = std::chrono::seconds(30);
  auto probed = vz::core::run_capture(
      {VZ_SAME_ACCOUNT_PROBE, (runtime.path() / "com.vesmor.desktop.camera").string(), VZ_CAMERA_TEST_BINARY}, {},
      limits, options);
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->out, "fd: closed (Permission denied)\n") << probed->err;
}

// A crash of the camera process leaves one line on its standard error (the journal under systemd),
// and its next start, systemd's restart, says that the last run ended in a crash.
TEST(CameraProcess, ACrashLeavesALineAndTheNextStartSaysSo) {
  vz::test::TempDir runtime;
  vz::test::TempHome home;
  vz::core::SpawnOptions options;
  options.stderr_mode = vz::core::Stdio::kPipe;
  options.env = vz::test::deliberate_crash_env();
  options.env.emplace_back("XDG_RUNTIME_DIR", runtime.path().string());
  const fs::path socket = runtime.path() / "com.vesmor.desktop.camera";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);

  auto camera = vz::core::Child::spawn({VZ_CAMERA_TEST_BINARY}, options);
  ASSERT_TRUE(camera);
  while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(socket)) << "the camera came up";
  ASSERT_EQ(kill(camera->pid(), SIGSEGV), 0);
  vz::test::LineReader lines(camera->stderr_fd());
  const std::regex crashed("com\\.vesmor\\.desktop\\.camera\\[" + std::to_string(camera->pid()) +
                           "\\]: camera: crashed: (SIGSEGV \\(sent by process " + std::to_string(getpid()) +
                           "\\) in thread \\S+ at \\S+)");
  std::smatch found;
  std::string line;
  for (std::optional<std::string> next; (next = lines.next(deadline));) {
    if (std::regex_match(*next, found, crashed)) {
      line = found[1];
      break;
    }
  }
  EXPECT_FALSE(line.empty()) << "the crash's line";
  auto status = camera->wait();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->success()) << "a failure, which systemd restarts";

  auto again = vz::core::Child::spawn({VZ_CAMERA_TEST_BINARY}, options);
  ASSERT_TRUE(again);
  vz::test::LineReader next_lines(again->stderr_fd());
  bool said = false;
  for (std::optional<std::string> next; !said && (next = next_lines.next(deadline));) {
    said = next->ends_with("camera: the last run ended in a crash: " + line);
  }
  EXPECT_TRUE(said);
  ASSERT_TRUE(again->kill_and_wait(SIGTERM));
}

}  // namespace
