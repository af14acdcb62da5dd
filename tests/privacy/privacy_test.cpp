// What another program of the app's account gets of the running app: nothing, through restarts of
// the broker and the camera, and while a stand-in at their sockets never answers. The app's side
// is private_client (the app's two connections on their product road); the broker and the camera
// are the product's, built to allow it. Everything runs as the account "nobody": the suite's root
// would open every process's /proc files whatever they allow.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "vz/core/process.h"
#include "vz/test/line_reader.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::core::Child;
using Clock = std::chrono::steady_clock;

constexpr const char* kBrokerName = "privacy-broker";

class PrivateApp : public testing::Test {
 protected:
  void SetUp() override {
    auto can = vz::core::run_capture({VZ_SAME_ACCOUNT_PROBE, "--exec", "/bin/true"});
    ASSERT_TRUE(can);
    if (can->status.code == 77) GTEST_SKIP() << "the probe can't change account: " << can->out;
    for (const fs::path& folder : {runtime_.path(), home_.home()}) {
      fs::permissions(folder, fs::perms::all);
    }
    options_.env = {{"XDG_RUNTIME_DIR", runtime_.path().string()}};
  }

  // `argv` as "nobody", with its output on a pipe.
  Child as_nobody(std::vector<std::string> argv, bool with_input = false) {
    argv.insert(argv.begin(), {VZ_SAME_ACCOUNT_PROBE, "--exec"});
    vz::core::SpawnOptions options = options_;
    options.stdout_mode = vz::core::Stdio::kPipe;
    if (with_input) options.stdin_mode = vz::core::Stdio::kPipe;
    auto child = Child::spawn(argv, options);
    EXPECT_TRUE(child) << argv[2];
    return std::move(*child);
  }

  // A watcher of `pid` as "nobody", once it has made its first round.
  Child watch(pid_t pid) {
    Child watcher = as_nobody({VZ_PROC_WATCHER, std::to_string(pid)}, true);
    vz::test::LineReader lines(watcher.stdout_fd());
    EXPECT_EQ(lines.next(Clock::now() + std::chrono::seconds(20)), "watching");
    return watcher;
  }

  fs::path broker_socket() const { return runtime_.path() / kBrokerName; }
  fs::path camera_socket() const { return runtime_.path() / "com.vesmor.desktop.camera"; }

  static void wait_for_file(const fs::path& path) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!fs::exists(path) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(fs::exists(path)) << path;
  }

  Child start_broker() {
    Child broker = as_nobody({VZ_PRIVACY_BROKER, "--test", kBrokerName});
    wait_for_file(broker_socket());
    return broker;
  }
  Child start_camera() {
    Child camera = as_nobody({VZ_PRIVACY_CAMERA});
    wait_for_file(camera_socket());
    return camera;
  }

  // Ends a server and waits until its socket is gone, so the next start makes its own.
  void stop(Child& server, const fs::path& socket) {
    ASSERT_TRUE(server.kill_and_wait(SIGKILL));
    std::error_code ignored;
    fs::remove(socket, ignored);
  }

  vz::test::TempDir runtime_;
  vz::test::TempHome home_;
  vz::core::SpawnOptions options_;
};

// The client's next line that starts with `what`, within 20 s.
void expect_line(vz::test::LineReader& lines, const std::string& line) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (std::optional<std::string> next; (next = lines.next(deadline));) {
    if (*next == line) return;
  }
  ADD_FAILURE() << "no line \"" << line << "\"";
}

// What the watcher got, once told to stop.
std::string watcher_result(Child& watcher) {
  watcher.close_stdin();
  vz::test::LineReader lines(watcher.stdout_fd());
  return lines.next(Clock::now() + std::chrono::seconds(20)).value_or("no answer");
}

TEST_F(PrivateApp, NoProgramOfTheAccountGetsInThroughRestartsOfTheBrokerAndTheCamera) {
  Child broker = start_broker();
  Child camera = start_camera();
  Child client = as_nobody({VZ_PRIVATE_CLIENT, kBrokerName, camera_socket().string()});
  vz::test::LineReader lines(client.stdout_fd());
  expect_line(lines, "broker 1");
  expect_line(lines, "camera 1");
  Child watcher = watch(client.pid());

  for (int restart = 2; restart <= 21; ++restart) {
    stop(broker, broker_socket());
    broker = start_broker();
    expect_line(lines, "broker " + std::to_string(restart));
  }
  for (int restart = 2; restart <= 11; ++restart) {
    stop(camera, camera_socket());
    camera = start_camera();
    expect_line(lines, "camera " + std::to_string(restart));
  }
  const std::string got = watcher_result(watcher);
  EXPECT_TRUE(got.starts_with("fd 0 mem 0 attach 0 tries ")) << got;
  EXPECT_FALSE(got.ends_with(" tries 0")) << got;
}

// A stand-in at both sockets that takes the connections and never answers keeps the client
// waiting in its handshakes, over and over: it stays closed all that time.
TEST_F(PrivateApp, AStandInThatNeverAnswersOpensNothing) {
  Child silent = as_nobody({"/usr/bin/python3", VZ_SILENT_SERVER, broker_socket().string(), camera_socket().string()});
  vz::test::LineReader ready(silent.stdout_fd());
  ASSERT_EQ(ready.next(Clock::now() + std::chrono::seconds(20)), "ready");
  Child client = as_nobody({VZ_PRIVATE_CLIENT, kBrokerName, camera_socket().string()});
  // From its exec to its first line a program readable by its user is open to the account (the
  // installed app isn't readable: AProgramItsUserCantReadIsPrivateFromItsExec); watched from there.
  vz::test::LineReader lines(client.stdout_fd());
  expect_line(lines, "private");
  Child watcher = watch(client.pid());
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the client's handshakes time out meanwhile
  const std::string got = watcher_result(watcher);
  EXPECT_TRUE(got.starts_with("fd 0 mem 0 attach 0 tries ")) << got;
  auto still = client.try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still) << "the client kept trying";
}

// A program its user can't read (how the app and the camera are installed) is kept private by the
// kernel from its exec on, before any code of its own runs: a program that never makes itself
// private shows it. The same program readable is open to the watcher, which shows the watcher sees.
TEST_F(PrivateApp, AProgramItsUserCantReadIsPrivateFromItsExec) {
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  struct Row {
    fs::perms mode;
    bool open;
  };
  for (const Row& row : {Row{fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, false},
                         Row{fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, true}}) {
    const fs::path program = runtime_.path() / (row.open ? "readable" : "exec-only");
    fs::copy_file("/bin/sleep", program);
    ASSERT_EQ(chown(program.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    fs::permissions(program, row.mode);
    Child sleeper = as_nobody({program.string(), "30"});
    Child watcher = watch(sleeper.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string got = watcher_result(watcher);
    EXPECT_EQ(got.starts_with("fd 0 mem 0 attach 0 tries "), !row.open) << got;
  }
}

// The broker as the microphone's install puts it where the driver goes is private from its exec:
// a program of the account that starts it stopped at its exec, before any code of its own runs (as a
// debugger starts a program), opens neither its descriptors nor its memory there. The same program
// as the app carries it, readable, is open at that moment, which shows what the install changes.
TEST_F(PrivateApp, TheInstalledBrokerIsPrivateFromItsExec) {
  const fs::path bin = home_.home() / "bin";
  vz::test::write_text(bin / "systemctl", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "systemctl", fs::perms::owner_all);
  vz::core::SpawnOptions options;
  options.env = {{"XDG_DATA_HOME", (home_.home() / "data").string()},
                 {"XDG_CONFIG_HOME", (home_.home() / "config").string()},
                 {"XDG_RUNTIME_DIR", runtime_.path().string()},
                 {"PATH", bin.string() + ":/usr/bin:/bin"}};
  auto installed = vz::core::run_capture({"/bin/bash", VZ_INSTALL_SCRIPT, VZ_CARRIED_DRIVER, "/opt/vesmor/bin/vesmor"},
                                         {}, {}, options);
  ASSERT_TRUE(installed && installed->status.success()) << (installed ? installed->err : installed.error().detail);
  const fs::path broker = "VesmorMicrophone.driver/Contents/vesmor-mic-broker";
  struct Row {
    fs::path program;
    std::string seen;
  };
  for (const Row& row : {Row{home_.home() / "data/vesmor" / broker, "at exec: fd 0 mem 0"},
                         Row{fs::path(VZ_CARRIED_DRIVER).parent_path() / broker, "at exec: fd 1 mem 1"}}) {
    Child probe = as_nobody({VZ_PROC_WATCHER, "--at-exec", row.program.string()});
    vz::test::LineReader lines(probe.stdout_fd());
    EXPECT_EQ(lines.next(Clock::now() + std::chrono::seconds(20)), row.seen) << row.program;
  }
}

}  // namespace
