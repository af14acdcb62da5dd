#include "vz/shell/single_instance.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "vz/core/process.h"
#include "vz/test/temp_dir.h"

namespace vz::shell {
namespace {
namespace fs = std::filesystem;
using vz::core::Child;

// Copies of system programs at paths of the test's own, so only the test's processes match.
class SingleInstanceTest : public testing::Test {
 protected:
  fs::path copy_of(const fs::path& program, const std::string& folder) {
    fs::create_directories(dir_.path() / folder);
    fs::path copy = dir_.path() / folder / program.filename();
    fs::copy_file(program, copy);
    return copy;
  }
  Child start(const std::vector<std::string>& argv, vz::core::SpawnOptions options = {}) {
    auto child = Child::spawn(argv, options);
    EXPECT_TRUE(child) << (child ? "" : child.error().detail);
    return std::move(*child);
  }

  vz::test::TempDir dir_;
};

TEST_F(SingleInstanceTest, AsksEveryCopyOfOurExecutableToQuitAndLeavesOtherProgramsAlone) {
  const fs::path ours = copy_of("/bin/sleep", "ours");
  const fs::path same_name = copy_of("/bin/sleep", "other");
  Child first = start({ours.string(), "1000"});
  Child second = start({ours.string(), "1000"});
  Child stranger = start({same_name.string(), "1000"});

  EXPECT_EQ(find_other_copies(ours, geteuid(), getpid()),
            (std::vector<pid_t>{std::min(first.pid(), second.pid()), std::max(first.pid(), second.pid())}));
  EXPECT_TRUE(find_other_copies(ours, geteuid() + 1, getpid()).empty());
  EXPECT_TRUE(find_other_copies(ours, geteuid(), first.pid()).size() == 1);

  testing::internal::CaptureStderr();
  StopResult result = stop_other_copies(ours, std::chrono::seconds(30));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.asked, 2u);
  EXPECT_TRUE(result.killed.empty());
  EXPECT_EQ(log, "Vesmor: 2 other copy running, asking it to quit\n");
  for (Child* child : {&first, &second}) {
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGTERM);
  }
  auto still = stranger.try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->has_value()) << "a program of the same name was stopped";
}

TEST_F(SingleInstanceTest, KillsACopyThatIgnoresTheRequestAfterTheWait) {
  const fs::path shell = copy_of("/bin/sh", "hang");
  vz::core::SpawnOptions options;
  options.stdin_mode = vz::core::Stdio::kPipe;
  options.stdout_mode = vz::core::Stdio::kPipe;
  Child stubborn = start({shell.string(), "-c", "trap '' TERM; echo ready; read line"}, options);
  char ready[6] = {};
  ASSERT_EQ(read(stubborn.stdout_fd(), ready, 6), 6);  // the trap is in place

  testing::internal::CaptureStderr();
  StopResult result = stop_other_copies(shell, std::chrono::milliseconds(300), std::chrono::milliseconds(20));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.killed, std::vector<pid_t>{stubborn.pid()});
  EXPECT_EQ(log,
            "Vesmor: 1 other copy running, asking it to quit\n"
            "Vesmor: it didn't quit, stopping it\n");
  auto status = stubborn.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST_F(SingleInstanceTest, NoOtherCopyWritesNothing) {
  testing::internal::CaptureStderr();
  StopResult result = stop_other_copies(dir_.path() / "nothing-runs-this");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result.asked, 0u);
  EXPECT_EQ(own_executable(), fs::read_symlink("/proc/self/exe"));
}

}  // namespace
}  // namespace vz::shell
