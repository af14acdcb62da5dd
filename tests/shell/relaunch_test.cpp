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

TEST(Relaunch, PathAndArgumentsReachTheScriptAsItsPositionalArguments) {
  EXPECT_EQ(relaunch_argv(4242, "/opt/a b/$(x)\"vesmor", {"--service", "http://127.0.0.1:4000", "$(y) `z`"}),
            (std::vector<std::string>{"/bin/sh", "-c",
                                      "while kill -0 4242 2>/dev/null; do sleep 0.2; done; exec \"$0\" \"$@\"",
                                      "/opt/a b/$(x)\"vesmor", "--service", "http://127.0.0.1:4000", "$(y) `z`"}));
}

TEST(Relaunch, NewCopyStartsOnlyAfterTheOldOneIsGoneWithSignalsUnblockedAndTheSameArguments) {
  vz::test::TempDir dir;
  const fs::path marker = dir.path() / "started";
  const fs::path program = dir.path() / "new copy $HOME `x`.sh";
  // Shell built-ins only: a shell waiting for a child of its own blocks signals meanwhile. The
  // arguments come first, one a line, then the blocked signals.
  vz::test::write_text(program,
                       "#!/bin/sh\n{ for a in \"$@\"; do echo \"[$a]\"; done; while read -r line; do case $line "
                       "in SigBlk*) echo \"$line\";; esac; done < /proc/$$/status; } > \"" +
                           marker.string() + "\"\n");
  fs::permissions(program, fs::perms::owner_all);

  auto old_copy = vz::core::Child::spawn({"sleep", "1000"});
  ASSERT_TRUE(old_copy);
  // The program blocks SIGTERM in every thread; the waiter must not inherit that.
  sigset_t term, before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &before);
  auto started = start_relaunch_waiter(old_copy->pid(), program, {"--service", "http://127.0.0.1:4000", "a b $HOME"});
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(started) << started.error();

  EXPECT_FALSE(fs::exists(marker)) << "started while the old copy runs";
  ASSERT_TRUE(old_copy->kill_and_wait(SIGTERM));
  auto written = [&] {
    if (!fs::exists(marker)) return false;
    const std::string text = vz::test::read_text(marker);
    return text.find("SigBlk") != std::string::npos && text.ends_with("\n");
  };
  for (int i = 0; i < 400 && !written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(written());
  EXPECT_EQ(vz::test::read_text(marker),
            "[--service]\n[http://127.0.0.1:4000]\n[a b $HOME]\nSigBlk:\t0000000000000000\n");
}

TEST(Relaunch, FallsBackToTheRestartWhenTheShellCannotStart) {
  int exited = -1;
  bool restarted = false;
  testing::internal::CaptureStderr();
  relaunch_or_restart(
      getpid(), "/usr/bin/true", {}, "/nonexistent/sh", [&](int code) { exited = code; }, [&] { restarted = true; });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(restarted);
  EXPECT_EQ(exited, -1);
  EXPECT_TRUE(log.starts_with("Vesmor: relaunching: ")) << log;
}

}  // namespace
}  // namespace vz::shell
