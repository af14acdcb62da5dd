#include "vz/shell/single_instance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vz/test/temp_dir.h"

namespace vz::shell {
namespace {
namespace fs = std::filesystem;

// A running copy as the lock sees it: a forked child that holds the write lock on `file` and
// waits to be signalled. Between fork and its end it makes only system calls.
class Holder {
 public:
  Holder(const fs::path& file, bool ignore_term) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      if (ignore_term) signal(SIGTERM, SIG_IGN);
      const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) _exit(3);
      (void)!write(ready[1], "r", 1);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the holder took the lock";
    close(ready[0]);
  }
  ~Holder() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // How it ended: the signal that ended it, or -1 while it still runs.
  int ended_by() {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return -1;
    waited_ = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  int wait_end() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
};

class SingleInstanceTest : public testing::Test {
 protected:
  vz::test::TempDir dir_;
};

TEST_F(SingleInstanceTest, TheCopyOfTheSameDataFolderAndSessionIsAskedToQuitAndTheLockChangesHands) {
  const fs::path file = instance_lock_file(dir_.path() / "data", "host", "wayland=wayland-0 x=:0");
  fs::create_directories(file.parent_path());
  Holder first(file, false);

  testing::internal::CaptureStderr();
  StopResult result = stop_other_copies(file, std::chrono::seconds(30));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.asked, 1u);
  EXPECT_TRUE(result.killed.empty());
  EXPECT_TRUE(result.lock);
  EXPECT_EQ(log, "Vesmor: 1 other copy running, asking it to quit\n");
  EXPECT_EQ(first.wait_end(), SIGTERM);

  // Now this process is the running copy: a next start asks it, and finds it by the lock.
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(file.c_str(), O_RDWR);
    _exit(fd >= 0 && fcntl(fd, F_GETLK, &probe) == 0 && probe.l_pid == getppid() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock names this process";
}

// Copies in another home or another session are other programs as far as the rule goes, even
// when they run the same executable.
TEST_F(SingleInstanceTest, CopiesOfAnotherDataFolderOrSessionKeepRunning) {
  const fs::path ours = instance_lock_file(dir_.path() / "a", "host", "wayland= x=:0");
  struct Row {
    const char* name;
    fs::path file;
  };
  for (const Row& row : {Row{"another data folder", instance_lock_file(dir_.path() / "b", "host", "wayland= x=:0")},
                         Row{"another session", instance_lock_file(dir_.path() / "a", "host", "wayland= x=:1")},
                         Row{"another machine", instance_lock_file(dir_.path() / "a", "other", "wayland= x=:0")},
                         Row{"no display", instance_lock_file(dir_.path() / "a", "host", "")}}) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(row.file, ours);
    fs::create_directories(row.file.parent_path());
    Holder other(row.file, false);
    testing::internal::CaptureStderr();
    StopResult result = stop_other_copies(ours);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result.asked, 0u);
    EXPECT_TRUE(result.lock);
    EXPECT_EQ(other.ended_by(), -1) << "still running";
  }
  EXPECT_EQ(instance_lock_file(dir_.path() / "a", "host", "wayland= x=:0"), ours) << "the same key, the same file";
}

TEST_F(SingleInstanceTest, KillsACopyThatIgnoresTheRequestAfterTheWait) {
  const fs::path file = instance_lock_file(dir_.path(), "host", "wayland= x=:0");
  Holder stubborn(file, true);

  testing::internal::CaptureStderr();
  StopResult result = stop_other_copies(file, std::chrono::milliseconds(300), std::chrono::milliseconds(20));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.killed, std::vector<pid_t>{stubborn.pid()});
  EXPECT_TRUE(result.lock) << "taken once the killed copy let go";
  EXPECT_EQ(log,
            "Vesmor: 1 other copy running, asking it to quit\n"
            "Vesmor: it didn't quit, stopping it\n");
  EXPECT_EQ(stubborn.wait_end(), SIGKILL);
}

TEST_F(SingleInstanceTest, NoOtherCopyWritesNothingAndTheSessionIsTheDisplays) {
  testing::internal::CaptureStderr();
  StopResult result = stop_other_copies(dir_.path() / "new" / "folder" / "instance.lock");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result.asked, 0u);
  EXPECT_TRUE(result.lock) << "the folder is made";
  EXPECT_EQ(own_executable(), fs::read_symlink("/proc/self/exe"));

  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x = std::getenv("DISPLAY");
  const std::string saved_wayland = wayland ? wayland : "", saved_x = x ? x : "";
  setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  setenv("DISPLAY", ":1", 1);
  EXPECT_EQ(session_of_environment(), "wayland=wayland-1 x=:1");
  // One X server whatever screen a copy names.
  for (auto [display, x] : {std::pair{":1.0", ":1"},
                            {":160.1", ":160"},
                            {"localhost:10.0", "localhost:10"},
                            {"[::1]:2.0", "[::1]:2"},
                            {":1.", ":1."},
                            {":1.x", ":1.x"},
                            {"host.example:3", "host.example:3"}}) {
    setenv("DISPLAY", display, 1);
    EXPECT_EQ(session_of_environment(), std::string("wayland=wayland-1 x=") + x) << display;
  }
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DISPLAY");
  EXPECT_EQ(session_of_environment(), "");
  if (wayland) setenv("WAYLAND_DISPLAY", saved_wayland.c_str(), 1);
  if (x) setenv("DISPLAY", saved_x.c_str(), 1);
}

}  // namespace
}  // namespace vz::shell
