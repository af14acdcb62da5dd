#include "vz/shell/relaunch.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "vz/core/process.h"
#include "vz/test/temp_dir.h"

namespace vz::shell {
namespace {
namespace fs = std::filesystem;

TEST(Relaunch, PathReachesTheScriptAsItsZerothArgument) {
  EXPECT_EQ(
      relaunch_argv(4242, "/opt/a b/$(x)\"vesmor"),
      (std::vector<std::string>{"/bin/sh", "-c", "while kill -0 4242 2>/dev/null; do sleep 0.2; done; exec \"$0\"",
                                "/opt/a b/$(x)\"vesmor"}));
}

TEST(Relaunch, NewCopyStartsOnlyAfterTheOldOneIsGoneWithSignalsUnblocked) {
  vz::test::TempDir dir;
  const fs::path marker = dir.path() / "started";
  const fs::path program = dir.path() / "new copy $HOME `x`.sh";
  // Shell built-ins only: a shell waiting for a child of its own blocks signals meanwhile.
  vz::test::write_text(program, "#!/bin/sh\nwhile read -r line; do case $line in SigBlk*) echo \"$line\" > \"" +
                                    marker.string() + "\";; esac; done < /proc/$$/status\n");
  fs::permissions(program, fs::perms::owner_all);

  auto old_copy = vz::core::Child::spawn({"sleep", "1000"});
  ASSERT_TRUE(old_copy);
  // The program blocks SIGTERM in every thread; the waiter must not inherit that.
  sigset_t term, before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &before);
  auto started = start_relaunch_waiter(old_copy->pid(), program);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(started) << started.error();

  EXPECT_FALSE(fs::exists(marker)) << "started while the old copy runs";
  ASSERT_TRUE(old_copy->kill_and_wait(SIGTERM));
  auto written = [&] { return fs::exists(marker) && vz::test::read_text(marker).ends_with("\n"); };
  for (int i = 0; i < 400 && !written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(written());
  EXPECT_EQ(vz::test::read_text(marker), "SigBlk:\t0000000000000000\n");
}

TEST(Relaunch, FallsBackToTheRestartWhenTheShellCannotStart) {
  int exited = -1;
  bool restarted = false;
  testing::internal::CaptureStderr();
  relaunch_or_restart(
      getpid(), "/usr/bin/true", "/nonexistent/sh", [&](int code) { exited = code; }, [&] { restarted = true; });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(restarted);
  EXPECT_EQ(exited, -1);
  EXPECT_TRUE(log.starts_with("Vesmor: relaunching: ")) << log;
}

}  // namespace
}  // namespace vz::shell
