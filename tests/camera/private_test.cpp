// The camera process keeps the feeder's frame buffers and its other descriptors from the other
// programs of its account. Probed as an account without privileges that the camera runs as too:
// the suite's root opens every process's /proc files whatever they allow.
#include <gtest/gtest.h>

#include <filesystem>

#include "vz/core/process.h"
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

}  // namespace
