// The per-user install: made by scripts/install-user, and recognised across version folders by
// the single-instance rule and by the peers that let only the app in.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "update_server.h"
#include "vz/core/process.h"
#include "vz/shell/relaunch.h"
#include "vz/test/temp_dir.h"
#include "vz/updater/install_layout.h"

namespace vz::updater {
namespace {

namespace fs = std::filesystem;

TEST(InstallUser, UnpacksAPackageIntoTheLayoutAndLinksTheLauncher) {
  vz::test::TempHome home;
  vz::test::TempDir dir;
  const fs::path package = dir.path() / "vesmor-1.2.3-linux-x86_64.tar.gz";
  std::vector<test::Entry> entries = test::release_entries("1.2.3");
  // A program only its owner may read, as the build installs the camera: installed unreadable to
  // its owner too, and it still runs.
  entries.push_back(test::file("bin/vesmor-camera", test::read_file("/bin/true"), 0711));
  test::write_archive(package, entries);
  auto installed = vz::core::run_capture({VZ_SOURCE_DIR "/scripts/install-user", package.string()});
  ASSERT_TRUE(installed);
  ASSERT_TRUE(installed->status.success()) << installed->err;

  const fs::path launcher = fs::path(std::getenv("HOME")) / ".local" / "bin" / "vesmor";
  auto version = vz::core::run_capture({launcher.string(), "--version"});
  ASSERT_TRUE(version);
  EXPECT_EQ(version->out, "1.2.3\n");
  const fs::path app = fs::path(std::getenv("XDG_DATA_HOME")) / "vesmor" / "app";
  EXPECT_EQ(fs::read_symlink(app / "current"), "1.2.3");
  auto layout = InstallLayout::detect(fs::canonical(launcher));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->version, "1.2.3");
  const fs::path camera = app / "1.2.3" / "bin" / "vesmor-camera";
  EXPECT_EQ(fs::status(camera).permissions(), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  auto ran = vz::core::run_capture({camera.string()});
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->status.success());
  EXPECT_NE(test::read_file(fs::path(std::getenv("XDG_DATA_HOME")) / "applications" / "vesmor.desktop")
                .find("Exec=" + launcher.string() + "\n"),
            std::string::npos);

  // Not a package name: refused, nothing installed.
  const fs::path odd = dir.path() / "something.tar.gz";
  fs::copy_file(package, odd);
  auto refused = vz::core::run_capture({VZ_SOURCE_DIR "/scripts/install-user", odd.string()});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->status.success());
}

// Two installs side by side, one with two version folders, plus look-alikes that are not installs.
class InstalledApp : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* version : {"1.0.0", "1.1.0", "latest"}) program(app_ / version / "bin" / "vesmor");
    program(app_ / "1.1.0" / "bin" / "vesmor-camera");
    fs::create_directory_symlink("1.1.0", app_ / "current");
    program(other_ / "1.1.0" / "bin" / "vesmor");
    fs::create_directory_symlink("1.1.0", other_ / "current");
    program(not_app_ / "1.0.0" / "bin" / "vesmor");
    program(not_app_ / "1.1.0" / "bin" / "vesmor");
    fs::create_directory_symlink("1.1.0", not_app_ / "current");
    program(no_current_ / "1.0.0" / "bin" / "vesmor");
    program(no_current_ / "1.1.0" / "bin" / "vesmor");
    program(dir_.path() / "prefix" / "bin" / "vesmor");
  }

  static void program(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  vz::test::TempDir dir_;
  const fs::path real_ = fs::canonical(dir_.path());
  const fs::path app_ = real_ / "data" / "vesmor" / "app";
  const fs::path other_ = real_ / "other" / "vesmor" / "app";
  const fs::path not_app_ = real_ / "data" / "vesmor" / "apps";
  const fs::path no_current_ = real_ / "bare" / "app";
};

TEST_F(InstalledApp, OnlyTheAppOfAVersionFolderOfTheSameInstallIsAllowed) {
  struct Case {
    const char* what;
    fs::path executable;
    fs::path allowed;
    bool yes;
  };
  const fs::path vesmor = fs::path("bin") / "vesmor";
  const Case cases[] = {
      {"the allowed program itself", app_ / "1.0.0" / vesmor, app_ / "1.0.0" / vesmor, true},
      {"a program outside any install, allowed by its path", real_ / "prefix" / vesmor, real_ / "prefix" / vesmor,
       true},
      {"the current version, allowed through current", app_ / "1.1.0" / vesmor, app_ / "current" / vesmor, true},
      {"an older version, allowed through current", app_ / "1.0.0" / vesmor, app_ / "current" / vesmor, true},
      {"a newer version, allowed by an older one", app_ / "1.1.0" / vesmor, app_ / "1.0.0" / vesmor, true},
      {"allowed by a version folder since removed", app_ / "1.1.0" / vesmor, app_ / "0.9.0" / vesmor, true},
      {"another program of the version folder", app_ / "1.1.0" / "bin" / "vesmor-camera", app_ / "current" / vesmor,
       false},
      {"a folder that isn't a version", app_ / "latest" / vesmor, app_ / "current" / vesmor, false},
      {"the same version of another install", other_ / "1.1.0" / vesmor, app_ / "current" / vesmor, false},
      {"a path that walks out of a version folder", app_ / "1.1.0" / ".." / "latest" / vesmor,
       app_ / "current" / vesmor, false},
      {"a relative path", fs::path("1.1.0") / vesmor, app_ / "current" / vesmor, false},
      {"allowed outside an install", app_ / "1.1.0" / vesmor, real_ / "prefix" / vesmor, false},
      {"an install folder not named app", not_app_ / "1.0.0" / vesmor, not_app_ / "current" / vesmor, false},
      {"an install without current", no_current_ / "1.0.0" / vesmor, no_current_ / "1.1.0" / vesmor, false},
      {"nothing allowed", app_ / "1.1.0" / vesmor, fs::path(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_installed_app(c.executable, c.allowed), c.yes) << c.what;
  }
}

TEST_F(InstalledApp, ARunningProcessIsCheckedByTheProgramItRuns) {
  // A real program in an older version folder, allowed through current (now a newer version).
  const fs::path old_app = app_ / "1.0.0" / "bin" / "vesmor";
  fs::copy_file("/bin/sleep", old_app, fs::copy_options::overwrite_existing);
  const std::string path = old_app.string();
  char arg[] = "30";
  char* argv[] = {const_cast<char*>(path.c_str()), arg, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  EXPECT_TRUE(process_runs_installed_app(pid, app_ / "current" / "bin" / "vesmor"));
  EXPECT_FALSE(process_runs_installed_app(pid, other_ / "current" / "bin" / "vesmor"));
  EXPECT_FALSE(process_runs_installed_app(getpid(), app_ / "current" / "bin" / "vesmor"));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(process_runs_installed_app(pid, app_ / "current" / "bin" / "vesmor")) << "an ended process";
}

// The app keeps itself private after it connected: a server of its account (not root, which reads
// every link) can't read its program any more, and still knows the process that connected as the
// app. Both sides run as "nobody" in forked children that make only system calls and the check.
TEST(PrivatePeer, TheProcessSeenRunningTheAppStillCountsOnceItIsPrivate) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root to run both sides as another account";
  const fs::path self = fs::read_symlink("/proc/self/exe");
  int told[2], done_pipe[2];
  ASSERT_EQ(pipe(told), 0);
  ASSERT_EQ(pipe(done_pipe), 0);
  // The app: runs this program, as nobody, and makes itself private once told to.
  const pid_t app = fork();
  if (app == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
    char byte = 0;
    if (read(told[0], &byte, 1) != 1) _exit(4);
    if (byte == 'p') prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    (void)!write(done_pipe[1], "d", 1);
    for (;;) pause();
  }
  // The server's check, as nobody in a child: 0 when the request counts as the app's.
  auto check = [&](const PeerAtAccept& peer, pid_t sender) {
    const pid_t server = fork();
    if (server == 0) {
      if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
      _exit(request_from_installed_app(peer, sender, self) ? 0 : 1);
    }
    int status = 0;
    waitpid(server, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Seen at the accept, while the app was open to it.
  const PeerAtAccept seen{app, self};
  EXPECT_EQ(check(seen, app), 0) << "readable, and the app";
  ASSERT_EQ(write(told[1], "p", 1), 1);
  char done = 0;
  ASSERT_EQ(read(done_pipe[0], &done, 1), 1);
  ASSERT_EQ(done, 'd');
  EXPECT_EQ(check(seen, app), 0) << "private now, and the process that connected as the app";
  EXPECT_EQ(check(PeerAtAccept{app, std::nullopt}, app), 1) << "not seen running the app when accepted";
  EXPECT_EQ(check(PeerAtAccept{getpid(), self}, app), 1) << "a private process other than the one accepted";
  kill(app, SIGKILL);
  waitpid(app, nullptr, 0);
  EXPECT_EQ(check(seen, app), 1) << "an ended process";
}

// The app connects through the connect helper beside it: a server of its account that accepted the
// helper's connection takes requests on it from the process that started the helper, and from no
// other. Every process runs as "nobody": the starter private as the app, the helper and another
// process of the account dumpable, the server's check in a child of its own.
TEST(PrivatePeer, OnTheHelpersConnectionOnlyItsStarterSpeaksForTheApp) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root to run every side as another account";
  vz::test::TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  fs::create_directories(dir.path() / "bin");
  fs::create_directories(dir.path() / "other");
  fs::copy_file("/bin/sleep", dir.path() / "bin" / "vesmor-connect");
  fs::copy_file("/bin/sleep", dir.path() / "other" / "vesmor-connect");
  const fs::path allowed = dir.path() / "bin" / "app";
  auto become_nobody = [&] {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
  };
  // A private starter that starts `helper` and tells its pid.
  auto start = [&](const fs::path& helper, pid_t* helper_pid) {
    int told[2];
    EXPECT_EQ(pipe(told), 0);
    const pid_t starter = fork();
    if (starter == 0) {
      become_nobody();
      prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
      const std::string path = helper.string();
      char arg[] = "30";
      char* argv[] = {const_cast<char*>(path.c_str()), arg, nullptr};
      pid_t child = 0;
      if (posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ) != 0) _exit(4);
      (void)!write(told[1], &child, sizeof child);
      for (;;) pause();
    }
    EXPECT_EQ(read(told[0], helper_pid, sizeof *helper_pid), static_cast<ssize_t>(sizeof *helper_pid));
    close(told[0]);
    close(told[1]);
    return starter;
  };
  // The server: sees `peer` at the accept, then, once `between` has run, checks a request of
  // `sender`. 0 when it counts as the app's.
  auto check = [&](pid_t peer, pid_t sender, const std::function<void()>& between = {}) {
    int seen[2], go[2];
    EXPECT_EQ(pipe(seen), 0);
    EXPECT_EQ(pipe(go), 0);
    const pid_t server = fork();
    if (server == 0) {
      become_nobody();
      const PeerAtAccept accepted = peer_at_accept(peer);
      char byte = 's';
      (void)!write(seen[1], &byte, 1);
      if (read(go[0], &byte, 1) != 1) _exit(5);
      _exit(request_from_installed_app(accepted, sender, allowed) ? 0 : 1);
    }
    char byte = 0;
    EXPECT_EQ(read(seen[0], &byte, 1), 1);
    if (between) between();
    EXPECT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    waitpid(server, &status, 0);
    for (int fd : {seen[0], seen[1], go[0], go[1]}) close(fd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  pid_t helper = 0, stray = 0;
  const pid_t starter = start(dir.path() / "bin" / "vesmor-connect", &helper);
  const pid_t elsewhere = start(dir.path() / "other" / "vesmor-connect", &stray);
  const pid_t other = fork();
  if (other == 0) {
    become_nobody();
    for (;;) pause();
  }
  EXPECT_EQ(check(helper, starter), 0) << "the starter of the helper beside the app";
  EXPECT_EQ(check(helper, helper), 1) << "the helper itself";
  EXPECT_EQ(check(helper, other), 1) << "another process of the account";
  EXPECT_EQ(check(stray, elsewhere), 1) << "the starter of a helper that isn't beside the app";
  EXPECT_EQ(check(starter, starter), 1) << "a private process seen at the accept";
  EXPECT_EQ(check(helper, starter,
                  [&] {
                    kill(starter, SIGKILL);
                    waitpid(starter, nullptr, 0);
                  }),
            1)
      << "a starter that ended after the accept";
  for (pid_t pid : {helper, stray, elsewhere, other}) kill(pid, SIGKILL);
  for (pid_t pid : {elsewhere, other}) waitpid(pid, nullptr, 0);
}

// An update world whose 1.1.0 release has a program that writes its version to `probe`.
struct UpdateWorldWithProbe : test::UpdateWorld {
  UpdateWorldWithProbe() {
    probe = dir.path() / "started-version";
    publish(
        "latest.json", "1.1.0",
        {test::folder("bin/"), test::file("bin/vesmor", "#!/bin/sh\necho 1.1.0 > '" + probe.string() + "'\n", 0755)});
  }
  fs::path probe;
};

TEST(Relaunch, TheRestartAfterAnUpdateRunsTheNewVersion) {
  UpdateWorldWithProbe world;
  auto updater = world.updater();
  ASSERT_TRUE(updater) << updater.error();
  auto offered = updater->check();
  ASSERT_TRUE(offered && *offered);
  ASSERT_TRUE(updater->download_and_install(**offered));

  // The running copy restarts itself through the launch path of its own (old) executable.
  auto old_copy = vz::core::Child::spawn({"sleep", "1000"});
  ASSERT_TRUE(old_copy);
  const fs::path launch = launch_path(world.executable);
  ASSERT_TRUE(vz::shell::start_relaunch_waiter(old_copy->pid(), launch, {}));
  ASSERT_TRUE(old_copy->kill_and_wait(SIGTERM));
  for (int i = 0; i < 400 && !fs::exists(world.probe); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(world.probe));
  EXPECT_EQ(test::read_file(world.probe), "1.1.0\n");
}

}  // namespace
}  // namespace vz::updater
