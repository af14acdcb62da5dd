// Process tests: the probe started as a child, with its standard error on a pipe, /dev/null or a
// terminal.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "vz/core/paths.h"
#include "vz/core/process.h"
#include "vz/test/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using vz::core::Child;

const std::string kProbe = VZ_SHELL_PROBE;

std::string read_or_empty(const fs::path& file) { return fs::exists(file) ? vz::test::read_text(file) : std::string(); }

// Polls the log until it holds `text`; the ctest timeout ends a hang.
void wait_for_line(const fs::path& log, const std::string& text) {
  while (read_or_empty(log).find(text) == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(Startup, LogFileStartsWithTheVersionLineWhenStandardErrorIsNoTerminal) {
  vz::test::TempHome home;
  vz::core::SpawnOptions options;
  options.stderr_mode = vz::core::Stdio::kNull;
  auto probe = Child::spawn({kProbe, "--exit-now"}, options);
  ASSERT_TRUE(probe);
  auto status = probe->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  const fs::path log = *vz::core::log_file();
  const std::string text = read_or_empty(log);
  const std::string first = text.substr(0, text.find('\n'));
  EXPECT_TRUE(std::regex_match(
      first,
      std::regex(
          R"(--- Vesmor \d+\.\d+\.\d+ started \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")))
      << first;
  EXPECT_NE(text.find("Vesmor: probe running\n"), std::string::npos);
}

TEST(Startup, NoLogFileOnATerminalOrWithoutAHome) {
  vz::test::TempHome home;
  const fs::path log = *vz::core::log_file();
  auto on_terminal = vz::core::run_capture(
      {"/usr/bin/python3", "-c", "import pty, sys; pty.spawn(sys.argv[1:])", kProbe, "--exit-now"});
  ASSERT_TRUE(on_terminal);
  EXPECT_NE(on_terminal->out.find("Vesmor: probe running"), std::string::npos) << on_terminal->out;
  EXPECT_FALSE(fs::exists(log.parent_path()));

  auto homeless = vz::core::run_capture({"env", "-u", "HOME", "-u", "XDG_STATE_HOME", kProbe, "--exit-now"});
  ASSERT_TRUE(homeless);
  EXPECT_EQ(homeless->status.code, 0);
  EXPECT_NE(homeless->err.find("Vesmor: probe running"), std::string::npos) << "standard error stays";
  EXPECT_FALSE(fs::exists(log.parent_path()));
}

TEST(Startup, AFailingContextExitsWith101) {
  vz::test::TempHome home;
  auto run = vz::core::run_capture({kProbe, "--fail-context"});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status.code, 101);
  EXPECT_NE(run->err.find("broken on purpose"), std::string::npos) << run->err;
}

TEST(Startup, ASecondCopyAsksTheFirstToQuitAndTheFirstEndsInOrder) {
  vz::test::TempHome home;
  const fs::path log = *vz::core::log_file();
  vz::core::SpawnOptions options;
  options.stderr_mode = vz::core::Stdio::kNull;
  auto first = Child::spawn({kProbe}, options);
  ASSERT_TRUE(first);
  wait_for_line(log, "Vesmor: probe running\n");
  auto second = Child::spawn({kProbe, "--exit-now"}, options);
  ASSERT_TRUE(second);
  auto first_status = first->wait();
  ASSERT_TRUE(first_status);
  EXPECT_EQ(first_status->code, 0) << "ended through its watcher, not by the signal";
  auto second_status = second->wait();
  ASSERT_TRUE(second_status);
  EXPECT_EQ(second_status->code, 0);
  const std::string text = read_or_empty(log);
  const auto asking = text.find("Vesmor: 1 other copy running, asking it to quit\n");
  const auto asked = text.find("Vesmor: asked to quit (a newer copy is starting)\n");
  const auto ended = text.find("Vesmor: exit sequence ran\n", asked);
  ASSERT_NE(asking, std::string::npos) << text;
  ASSERT_NE(asked, std::string::npos) << text;
  EXPECT_NE(ended, std::string::npos) << text;
  EXPECT_LT(asking, asked);
}

// A SIGTERM from anything but another copy (the session's end, a `kill`) is logged with its sender.
TEST(Startup, ASignalFromAnotherProgramIsLoggedWithItsSender) {
  vz::test::TempHome home;
  const fs::path log = *vz::core::log_file();
  vz::core::SpawnOptions options;
  options.stderr_mode = vz::core::Stdio::kNull;
  auto probe = Child::spawn({kProbe}, options);
  ASSERT_TRUE(probe);
  wait_for_line(log, "Vesmor: probe running\n");
  // The sender stays until the probe has ended, so its name can still be read (one that has gone
  // is named by its number alone).
  auto sender = Child::spawn({"/bin/sh", "-c", "kill -TERM $0; sleep 30; :", std::to_string(probe->pid())});
  ASSERT_TRUE(sender);
  auto status = probe->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  const std::string text = read_or_empty(log);
  EXPECT_NE(text.find("Vesmor: asked to quit by sh (process " + std::to_string(sender->pid()) + ")\n"),
            std::string::npos)
      << text;
  ASSERT_TRUE(sender->kill_and_wait(SIGKILL));
  EXPECT_EQ(text.find("a newer copy"), std::string::npos) << text;
}

// Two sessions of one account (another seat, a remote session) and two homes each keep their own
// copy; only a copy of the same data folder and session is "the other copy".
TEST(Startup, CopiesInAnotherSessionOrHomeKeepRunning) {
  vz::test::TempHome home;
  const fs::path log = *vz::core::log_file();
  const fs::path other_home = home.home() / "other";
  vz::core::SpawnOptions options;
  options.stderr_mode = vz::core::Stdio::kNull;
  options.env = {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", ""}};
  auto first = Child::spawn({kProbe}, options);
  ASSERT_TRUE(first);
  wait_for_line(log, "Vesmor: probe running\n");

  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
  };
  for (const Row& row : {Row{"another display", {{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", ""}}},
                         Row{"another data folder",
                             {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", ""}, {"XDG_DATA_HOME", other_home.string()}}}}) {
    SCOPED_TRACE(row.name);
    vz::core::SpawnOptions second_options = options;
    second_options.env = row.env;
    auto second = Child::spawn({kProbe, "--exit-now"}, second_options);
    ASSERT_TRUE(second);
    auto second_status = second->wait();
    ASSERT_TRUE(second_status);
    EXPECT_EQ(second_status->code, 0);
    auto still = first->try_wait();
    ASSERT_TRUE(still);
    EXPECT_FALSE(still->has_value()) << "the first copy was stopped";
  }
  EXPECT_EQ(read_or_empty(log).find("other copy running"), std::string::npos) << read_or_empty(log);

  // The same session and home: the first is asked to quit.
  auto same = Child::spawn({kProbe, "--exit-now"}, options);
  ASSERT_TRUE(same);
  ASSERT_TRUE(same->wait());
  auto first_status = first->wait();
  ASSERT_TRUE(first_status);
  EXPECT_EQ(first_status->code, 0);
  EXPECT_NE(read_or_empty(log).find("Vesmor: 1 other copy running, asking it to quit\n"), std::string::npos);
}

TEST(Startup, ACopyThatKeepsRunningIsKilledAfterTheWait) {
  vz::test::TempHome home;
  const fs::path log = *vz::core::log_file();
  vz::core::SpawnOptions options;
  options.stderr_mode = vz::core::Stdio::kNull;
  // Stopped: it takes no signal but SIGKILL.
  auto stuck = Child::spawn({kProbe}, options);
  ASSERT_TRUE(stuck);
  wait_for_line(log, "Vesmor: probe running\n");
  ASSERT_EQ(kill(stuck->pid(), SIGSTOP), 0);
  options.env = {{"VZ_PROBE_WAIT_MS", "300"}};
  auto second = Child::spawn({kProbe, "--exit-now"}, options);
  ASSERT_TRUE(second);
  auto status = stuck->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  ASSERT_TRUE(second->wait());
  EXPECT_NE(read_or_empty(log).find("Vesmor: it didn't quit, stopping it\n"), std::string::npos);
}

}  // namespace
