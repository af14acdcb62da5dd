// Process tests of `run`: the probe started as a child with its standard error on a pipe,
// /dev/null or a terminal, in a home of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "vz/core/paths.h"
#include "vz/core/process.h"
#include "vz/test/deliberate_crash.h"
#include "vz/test/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using vz::core::Child;

const std::string kProbe = VZ_RUN_PROBE;

std::string read_or_empty(const fs::path& file) {
  std::error_code error;
  return fs::exists(file, error) ? vz::test::read_text(file) : std::string();
}

// Polls the log until it holds `text` `times` times; the ctest timeout ends a hang.
void wait_for_line(const fs::path& log, const std::string& text, int times = 1) {
  for (;;) {
    const std::string content = read_or_empty(log);
    int found = 0;
    for (auto at = content.find(text); at != std::string::npos; at = content.find(text, at + 1)) ++found;
    if (found >= times) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

vz::core::SpawnOptions quiet(std::vector<std::pair<std::string, std::string>> env = {}) {
  vz::core::SpawnOptions options;
  options.stderr_mode = vz::core::Stdio::kNull;
  options.env = std::move(env);
  return options;
}

class RunProcess : public ::testing::Test {
 protected:
  fs::path log() const { return *vz::core::log_file(); }
  vz::test::TempHome home;
};

TEST_F(RunProcess, LogStartsWithTheVersionLineOnlyWhenStandardErrorIsNoTerminal) {
  auto probe = Child::spawn({kProbe, "--exit-now"}, quiet());
  ASSERT_TRUE(probe);
  auto status = probe->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  const std::string text = read_or_empty(log());
  const std::string first = text.substr(0, text.find('\n'));
  EXPECT_TRUE(std::regex_match(
      first,
      std::regex(
          R"(--- Vesmor \d+\.\d+\.\d+ started \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")))
      << first;
  EXPECT_NE(text.find("Vesmor: probe running"), std::string::npos) << text;

  fs::remove_all(log().parent_path());
  auto on_terminal = vz::core::run_capture(
      {"/usr/bin/python3", "-c", "import pty, sys; pty.spawn(sys.argv[1:])", kProbe, "--exit-now"});
  ASSERT_TRUE(on_terminal);
  EXPECT_NE(on_terminal->out.find("Vesmor: probe running"), std::string::npos) << on_terminal->out;
  EXPECT_FALSE(fs::exists(log().parent_path())) << "no file is touched";

  auto homeless = vz::core::run_capture({"env", "-u", "HOME", "-u", "XDG_STATE_HOME", kProbe, "--exit-now"});
  ASSERT_TRUE(homeless);
  EXPECT_NE(homeless->err.find("Vesmor: probe running"), std::string::npos) << homeless->err;
  EXPECT_FALSE(fs::exists(log().parent_path()));
}

// The saved sign-in counts only for the service in use, and its account then settles who owns
// the data folder (owner.json): that shows which origin the run took, with no request sent.
TEST_F(RunProcess, TakesAnotherServiceOnlyFromThisMachine) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string origin;
    const char* refused;
  };
  const Case cases[] = {
      {{"--service", "http://127.0.0.1:9"}, {}, "http://127.0.0.1:9", nullptr},
      {{}, {{"VZ_SERVICE", "http://localhost:9"}}, "http://localhost:9", nullptr},
      {{"--service", "http://10.0.0.1:1"},
       {},
       "http://10.0.0.1:1",
       "Vesmor: --service \"http://10.0.0.1:1\" refused (not this machine"},
      {{},
       {{"VZ_SERVICE", "https://example.org"}},
       "https://example.org",
       "Vesmor: VZ_SERVICE \"https://example.org\" refused (not this machine"},
  };
  for (const Case& c : cases) {
    const fs::path data = *vz::core::data_dir();
    fs::remove_all(data);
    fs::remove_all(log().parent_path());
    vz::test::write_text(data / "cloud.json", "{\"base_url\": \"" + c.origin +
                                                  "\", \"user_id\": \"u-1\", \"token\": \"t\", \"email\": \"a@b.c\"}");
    std::vector<std::string> argv{kProbe, "--exit-now"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto probe = Child::spawn(argv, quiet(c.env));
    ASSERT_TRUE(probe);
    auto status = probe->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    const std::string text = read_or_empty(log());
    EXPECT_EQ(fs::exists(data / "owner.json"), c.refused == nullptr) << c.origin;
    if (c.refused) {
      EXPECT_NE(text.find(c.refused), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("refused"), std::string::npos) << text;
    }
  }
}

TEST_F(RunProcess, ALogOverFiveMebibytesMovesAsideAtTheNextStart) {
  constexpr std::size_t kLimit = 5'242'880;
  fs::create_directories(log().parent_path());
  for (const std::size_t size : {kLimit, kLimit + 1}) {
    fs::remove(log().parent_path() / "vesmor.log.1");
    vz::test::write_text(log(), std::string(size - 1, 'x') + "\n");
    auto probe = Child::spawn({kProbe, "--exit-now"}, quiet());
    ASSERT_TRUE(probe);
    ASSERT_TRUE(probe->wait());
    const fs::path old = log().parent_path() / "vesmor.log.1";
    if (size == kLimit) {
      EXPECT_FALSE(fs::exists(old));
      EXPECT_GT(fs::file_size(log()), kLimit) << "appended to";
    } else {
      ASSERT_TRUE(fs::exists(old));
      EXPECT_EQ(fs::file_size(old), size);
      EXPECT_TRUE(read_or_empty(log()).starts_with("--- Vesmor "));
    }
  }
}

// The app keeps its descriptors (the rings' and the camera's shared memory among them) from the
// other programs of its account: probed by an account without privileges that the app runs as too,
// since the suite's root opens every process's /proc files.
TEST_F(RunProcess, TheAppsDescriptorsAreClosedToTheOtherProgramsOfItsAccount) {
  auto can = vz::core::run_capture({VZ_SAME_ACCOUNT_PROBE, "--exec", "/bin/true"});
  ASSERT_TRUE(can);
  if (can->status.code == 77) GTEST_SKIP() << "the probe can't change account: " << can->out;
  fs::permissions(home.home(), fs::perms::all);
  for (const auto& entry : fs::recursive_directory_iterator(home.home())) fs::permissions(entry.path(), fs::perms::all);
  vz::core::CaptureLimits limits;
  limits.time_limit = std::chrono::seconds(30);
  auto probed = vz::core::run_capture({VZ_SAME_ACCOUNT_PROBE, log().string(), kProbe}, {}, limits);
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->out, "fd: closed (Permission denied)\n") << probed->err;
}

// A crash on one of the app's threads leaves one line in the log, and the next start says that
// the last run ended in a crash, once.
TEST_F(RunProcess, ACrashLeavesItsLineInTheLogAndTheNextStartSaysSo) {
  auto crashing = Child::spawn({kProbe, "--crash"}, quiet(vz::test::deliberate_crash_env()));
  ASSERT_TRUE(crashing);
  auto status = crashing->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status && *status) << "it crashed";
  EXPECT_FALSE((*status)->success());
  const std::string probe = fs::canonical(kProbe).string();
  const std::regex crashed("Vesmor: crashed: (SIGSEGV \\(address 0x0\\) in thread vz-crash-probe at " + probe +
                           "\\+0x[0-9a-f]+)\n");
  std::smatch found;
  std::string text = read_or_empty(log());
  ASSERT_TRUE(std::regex_search(text, found, crashed)) << text;
  const std::string line = found[1];

  for (const bool said : {true, false}) {
    fs::remove_all(log().parent_path() / "vesmor.log");
    auto next = Child::spawn({kProbe, "--exit-now"}, quiet());
    ASSERT_TRUE(next);
    ASSERT_TRUE(next->wait());
    text = read_or_empty(log());
    EXPECT_EQ(text.find("Vesmor: the last run ended in a crash: " + line + "\n") != std::string::npos, said) << text;
  }
}

TEST_F(RunProcess, AFailingContextExitsWith101) {
  auto run = vz::core::run_capture({kProbe, "--fail-context"});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status.code, 101);
  EXPECT_NE(run->err.find("broken on purpose"), std::string::npos) << run->err;
}

TEST_F(RunProcess, ASecondCopyAsksTheFirstToQuitAndTheFirstRunsTheWholeExit) {
  auto first = Child::spawn({kProbe}, quiet());
  ASSERT_TRUE(first);
  wait_for_line(log(), "Vesmor: probe running");
  auto second = Child::spawn({kProbe, "--exit-now"}, quiet());
  ASSERT_TRUE(second);
  auto first_status = first->wait();
  ASSERT_TRUE(first_status);
  EXPECT_EQ(first_status->code, 0) << "ended through its watcher, not by the signal";
  ASSERT_TRUE(second->wait());
  const std::string text = read_or_empty(log());
  std::size_t at = text.find("Vesmor: 1 other copy running, asking it to quit\n");
  ASSERT_NE(at, std::string::npos) << text;
  for (const char* line : {"Vesmor: asked to quit (a newer copy is starting)\n", "Vesmor: exit: monitor off\n",
                           "Vesmor: exit: voice analysis off\n", "Vesmor: exit: open call ended\n",
                           "Vesmor: exit: store flushed\n", "Vesmor: exit: recorder stopped\n"}) {
    const std::size_t next = text.find(line, at);
    ASSERT_NE(next, std::string::npos) << line << " in order in\n" << text;
    at = next;
  }
}

// A second copy on the same data folder and display finds the running one by its lock, also
// after the running one put the previous account's files away at its start, and whatever screen
// of the display each names.
TEST_F(RunProcess, ASecondCopyFindsTheFirstAfterAnAccountChangeAndOnAnyScreenOfItsDisplay) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  const std::vector<std::string> service = {"--service", "http://127.0.0.1:9"};
  struct Case {
    const char* name;
    bool account_change;
    Env first, second;
  };
  const Case cases[] = {
      {"an account change at the first's start", true, {{"DISPLAY", ":160"}}, {{"DISPLAY", ":160"}}},
      {"the display with its screen", false, {{"DISPLAY", ":160"}}, {{"DISPLAY", ":160.0"}}},
      {"the screen on both", false, {{"DISPLAY", ":160.0"}}, {{"DISPLAY", ":160.0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = *vz::core::data_dir();
    fs::remove_all(data);
    fs::remove_all(log().parent_path());
    if (c.account_change) {
      vz::test::write_text(data / "owner.json", "{\"user_id\": \"u-1\"}");
      vz::test::write_text(data / "looks.json", "u-1's looks");
      vz::test::write_text(data / "cloud.json",
                           "{\"base_url\": \"http://127.0.0.1:9\", \"user_id\": \"u-2\", "
                           "\"token\": \"t\", \"email\": \"a@b.c\"}");
    }
    std::vector<std::string> first_argv{kProbe}, second_argv{kProbe, "--exit-now"};
    first_argv.insert(first_argv.end(), service.begin(), service.end());
    second_argv.insert(second_argv.end(), service.begin(), service.end());
    auto first = Child::spawn(first_argv, quiet(c.first));
    ASSERT_TRUE(first);
    wait_for_line(log(), "Vesmor: probe running");
    if (c.account_change) {
      ASSERT_EQ(vz::test::read_text(data / "accounts/u-1/looks.json"), "u-1's looks") << "the account changed";
    }
    auto second = Child::spawn(second_argv, quiet(c.second));
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->wait());
    const std::string text = read_or_empty(log());
    if (text.find("Vesmor: 1 other copy running, asking it to quit\n") == std::string::npos) {
      ASSERT_TRUE(first->kill_and_wait(SIGKILL));
      ADD_FAILURE() << "the second copy ran beside the first:\n" << text;
      continue;
    }
    auto status = first->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << "ended through its watcher";
  }
}

TEST_F(RunProcess, RelaunchStartsTheNewCopyOnlyAfterTheOldOneIsGoneWithItsArguments) {
  const std::string once = (log().parent_path() / "relaunched").string();
  auto old_copy = Child::spawn({kProbe, "--relaunch", "--service", "http://127.0.0.1:4000", "--hidden", "a b"},
                               quiet({{"VZ_PROBE_RELAUNCH_ONCE", once}}));
  ASSERT_TRUE(old_copy);
  auto status = old_copy->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  // The new copy (a child of the waiting shell) starts and runs until asked to quit, with the old
  // one's arguments less the login's "--hidden" (the user asked for the window).
  wait_for_line(log(), "Vesmor: probe running", 2);
  const std::string text = read_or_empty(log());
  const std::size_t last_start = text.rfind("Vesmor: probe running ");
  const std::string new_copy = text.substr(last_start, text.find('\n', last_start) - last_start);
  EXPECT_TRUE(new_copy.ends_with(" with [--relaunch] [--service] [http://127.0.0.1:4000] [a b]")) << text;
  EXPECT_EQ(text.find("other copy running"), std::string::npos) << "the old copy was gone first:\n" << text;
  const std::size_t recorder = text.find("Vesmor: exit: recorder stopped\n");
  const std::size_t second_start = text.rfind("--- Vesmor ");
  ASSERT_NE(recorder, std::string::npos) << text;
  EXPECT_LT(recorder, second_start);
  // Stop the new copy through the single-instance rule.
  auto stopper = Child::spawn({kProbe, "--exit-now"}, quiet());
  ASSERT_TRUE(stopper);
  ASSERT_TRUE(stopper->wait());
  EXPECT_NE(read_or_empty(log()).find("Vesmor: 1 other copy running"), std::string::npos);
}

TEST_F(RunProcess, WithoutAShellTheRelaunchFallsBackToTheRestart) {
  auto probe = Child::spawn({kProbe, "--relaunch"}, quiet({{"VZ_PROBE_RELAUNCH_SHELL", "/nonexistent/sh"}}));
  ASSERT_TRUE(probe);
  // The restart replaces the process in place: the same pid starts again.
  wait_for_line(log(), "Vesmor: probe running " + std::to_string(probe->pid()), 2);
  const std::string text = read_or_empty(log());
  EXPECT_NE(text.find("Vesmor: relaunching: "), std::string::npos) << text;
  // The restarted copy relaunches again (same arguments); end it by force.
  ASSERT_TRUE(probe->kill_and_wait(SIGKILL));
}

using RunProcessSlow = RunProcess;

TEST_F(RunProcessSlow, ACopyThatBlocksTheRequestIsKilledAfterTenSeconds) {
  auto stuck = Child::spawn({kProbe}, quiet());
  ASSERT_TRUE(stuck);
  wait_for_line(log(), "Vesmor: probe running");
  // Stopped, it takes no signal but SIGKILL.
  ASSERT_EQ(kill(stuck->pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  auto second = Child::spawn({kProbe, "--exit-now"}, quiet());
  ASSERT_TRUE(second);
  auto status = stuck->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
  ASSERT_TRUE(second->wait());
  EXPECT_NE(read_or_empty(log()).find("Vesmor: it didn't quit, stopping it\n"), std::string::npos);
}

}  // namespace
