#include "vz/core/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "vz/test/temp_dir.h"

using namespace std::chrono_literals;
using vz::core::Child;
using vz::core::run_capture;
using vz::core::SpawnOptions;
using vz::core::Stdio;

namespace {

// Blocks SIGTERM and ignores SIGPIPE in this thread for the life of the object, as the
// application does in every thread, then puts both back.
class AppSignalState {
 public:
  AppSignalState() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &old_mask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe_);
  }
  ~AppSignalState() {
    sigaction(SIGPIPE, &old_pipe_, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  sigset_t old_mask_;
  struct sigaction old_pipe_ {};
};

// The hexadecimal signal set of one line ("SigBlk:", "SigIgn:") of /proc/self/status as the
// child saw it.
unsigned long long child_signal_set(const char* line) {
  auto run = run_capture({"grep", line, "/proc/self/status"});
  EXPECT_TRUE(run) << run.error().detail;
  if (!run) return ~0ull;
  EXPECT_TRUE(run->status.success()) << run->err;
  const std::string& out = run->out;
  return std::stoull(out.substr(out.find(':') + 1), nullptr, 16);
}

// True when pid is no child of ours any more: reaped, so no zombie is left.
bool is_reaped(pid_t pid) {
  int status;
  return waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace

TEST(Spawn, ChildStartsWithNoBlockedOrIgnoredSignals) {
  AppSignalState app_signals;
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  ASSERT_EQ(sigismember(&now, SIGTERM), 1);  // the parent really has SIGTERM blocked

  EXPECT_EQ(child_signal_set("SigBlk:"), 0u);
  EXPECT_EQ(child_signal_set("SigIgn:"), 0u);
}

TEST(Spawn, FinishedChildIsReaped) {
  pid_t waited_pid, dropped_pid;
  {
    auto child = Child::spawn({"true"});
    ASSERT_TRUE(child) << child.error().detail;
    waited_pid = child->pid();
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error().detail;
    EXPECT_TRUE(status->success());
    EXPECT_TRUE(is_reaped(waited_pid));
    EXPECT_EQ(child->wait()->code, 0);  // a second wait gives the same status
  }
  {
    auto child = Child::spawn({"sh", "-c", "exit 3"});
    ASSERT_TRUE(child) << child.error().detail;
    dropped_pid = child->pid();
    // Never waited for: the destructor reaps it.
  }
  EXPECT_TRUE(is_reaped(dropped_pid));
}

TEST(Spawn, DestroyingARunningChildKillsAndReapsIt) {
  pid_t pid;
  {
    auto child = Child::spawn({"sleep", "100"});
    ASSERT_TRUE(child) << child.error().detail;
    pid = child->pid();
    auto running = child->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);
  }
  EXPECT_TRUE(is_reaped(pid));
}

TEST(Spawn, ADetachedChildRunsOnAfterItsHandleIsGone) {
  SpawnOptions options;
  options.stdout_mode = Stdio::kPipe;
  pid_t pid;
  int our_end;
  {
    auto child = Child::spawn({"sleep", "100"}, options);
    ASSERT_TRUE(child) << child.error().detail;
    pid = child->pid();
    our_end = child->stdout_fd();
    child->detach();
  }
  EXPECT_EQ(fcntl(our_end, F_GETFD), -1);  // our descriptors are closed
  int status;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);  // still running, not reaped
  kill(pid, SIGKILL);
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
}

TEST(Spawn, KillAndWaitStopsAChild) {
  auto child = Child::spawn({"sleep", "100"});
  ASSERT_TRUE(child) << child.error().detail;
  auto status = child->kill_and_wait(SIGTERM, 10s);
  ASSERT_TRUE(status) << status.error().detail;
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_FALSE(status->success());
  EXPECT_TRUE(is_reaped(child->pid()));
}

TEST(Spawn, KillAndWaitEndsAChildThatIgnoresTheSignalWithSigkill) {
  SpawnOptions options;
  options.stdout_mode = Stdio::kPipe;
  auto child = Child::spawn({"sh", "-c", "trap '' TERM; echo ready; exec sleep 100"}, options);
  ASSERT_TRUE(child) << child.error().detail;
  char ready[6] = {};
  ASSERT_EQ(read(child->stdout_fd(), ready, 6), 6);  // the trap is in place
  auto status = child->kill_and_wait(SIGTERM, 100ms);
  ASSERT_TRUE(status) << status.error().detail;
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(Spawn, MissingProgramIsAnError) {
  for (const char* program : {"vz-no-such-program", "/nonexistent/vz-no-such-program"}) {
    SCOPED_TRACE(program);
    auto child = Child::spawn({program, "--version"});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().code, ENOENT);
    EXPECT_NE(child.error().detail.find(program), std::string::npos);
  }
  EXPECT_EQ(Child::spawn({}).error().code, EINVAL);
}

TEST(Spawn, EnvironmentAdditionsAndWorkingFolderReachTheChild) {
  vz::test::TempDir dir;
  SpawnOptions options;
  options.env = {{"VZ_TEST_VALUE", "a b=c"}, {"HOME", "/nowhere"}};
  options.working_dir = dir.path();
  auto run =
      run_capture({"sh", "-c", "printf '%s|%s|%s|' \"$VZ_TEST_VALUE\" \"$HOME\" \"$PWD\"; env | grep -c '^HOME='"}, {},
                  {}, options);
  ASSERT_TRUE(run) << run.error().detail;
  EXPECT_EQ(run->out, "a b=c|/nowhere|" + dir.path().string() + "|1\n");  // HOME replaced, not doubled
}

TEST(Spawn, ChildInheritsNoneOfOurDescriptors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // deliberately without close-on-exec, as some libraries do
  auto run = run_capture({"ls", "/proc/self/fd"});
  close(fds[0]);
  close(fds[1]);
  ASSERT_TRUE(run) << run.error().detail;
  // 0, 1, 2 and the descriptor ls opens to read the folder.
  EXPECT_EQ(run->out, "0\n1\n2\n3\n");
}

TEST(RunCapture, ReadsBothLargeStreamsWithoutStalling) {
  // stderr first, then stdout, then stderr again: a reader that drains one stream before the
  // other stalls whichever order it picks, because each pipe holds only 64 KiB.
  auto run = run_capture({"sh", "-c",
                          "head -c 5000000 /dev/zero >&2; head -c 10000000 /dev/zero; "
                          "head -c 5000000 /dev/zero >&2"});
  ASSERT_TRUE(run) << run.error().detail;
  EXPECT_TRUE(run->status.success());
  EXPECT_EQ(run->out.size(), 10'000'000u);
  EXPECT_EQ(run->err.size(), 10'000'000u);
}

TEST(RunCapture, FeedsInputWhileReadingOutput) {
  std::string input;
  for (int i = 0; input.size() < 3'000'000; ++i) input += std::to_string(i) + "\n";
  auto run = run_capture({"cat"}, input);
  ASSERT_TRUE(run) << run.error().detail;
  EXPECT_TRUE(run->out == input);
}

TEST(RunCapture, ChildThatStopsReadingItsInputIsNoError) {
  // Our write fails with EPIPE; with SIGPIPE at its default action it must not end the test.
  auto run = run_capture({"head", "-c", "10"}, std::string(4'000'000, 'x'));
  ASSERT_TRUE(run) << run.error().detail;
  EXPECT_EQ(run->out, std::string(10, 'x'));
}

TEST(RunCapture, ReportsExitCodeAndSignal) {
  auto exited = run_capture({"sh", "-c", "echo oops >&2; exit 7"});
  ASSERT_TRUE(exited) << exited.error().detail;
  EXPECT_EQ(exited->status.code, 7);
  EXPECT_EQ(exited->err, "oops\n");

  auto killed = run_capture({"sh", "-c", "kill -KILL $$"});
  ASSERT_TRUE(killed) << killed.error().detail;
  EXPECT_EQ(killed->status.signal, SIGKILL);
  EXPECT_EQ(killed->status.code, -1);
}

TEST(RunCapture, LimitsEndTheChild) {
  vz::core::CaptureLimits small_output;
  small_output.max_output_bytes = 65536;
  auto chatty = run_capture({"head", "-c", "1000000", "/dev/zero"}, {}, small_output);
  ASSERT_FALSE(chatty);
  EXPECT_EQ(chatty.error().code, EFBIG);

  vz::core::CaptureLimits short_time;
  short_time.time_limit = 200ms;
  auto slow = run_capture({"sleep", "100"}, {}, short_time);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().code, ETIMEDOUT);
  EXPECT_NE(slow.error().detail.find("timeout"), std::string::npos);

  // A child that closes its output but keeps running is still held to the limit.
  auto detached = run_capture({"sh", "-c", "exec >&- 2>&-; sleep 100"}, {}, short_time);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().code, ETIMEDOUT);
}
