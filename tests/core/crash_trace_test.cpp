#include "vz/core/crash_trace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "vz/core/process.h"
#include "vz/test/deliberate_crash.h"
#include "vz/test/temp_dir.h"

namespace vz::core {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_THREAD__)
// The sanitizer's own handler runs after the line and ends the process with its exit code.
constexpr bool kSanitizerTakesOver = true;
#else
constexpr bool kSanitizerTakesOver = false;
#endif

struct Crashed {
  ExitStatus status;
  std::string err;
};

Crashed crash(const std::string& how, const fs::path& marker) {
  SpawnOptions options;
  options.stdout_mode = Stdio::kPipe;
  options.stderr_mode = Stdio::kPipe;
  options.env = vz::test::deliberate_crash_env();
  auto child = Child::spawn({VZ_CRASH_TRACE_CHILD, how, marker.string()}, options);
  EXPECT_TRUE(child);
  if (!child) return {};
  if (how == "wait") {
    char ready[6] = {};
    EXPECT_EQ(read(child->stdout_fd(), ready, 6), 6);
    EXPECT_EQ(kill(child->pid(), SIGBUS), 0);
  }
  std::string err;
  char buffer[4096];
  for (ssize_t got; (got = read(child->stderr_fd(), buffer, sizeof buffer)) > 0;) err.append(buffer, std::size_t(got));
  auto status = child->wait();
  EXPECT_TRUE(status);
  return {status.value_or(ExitStatus{}), err};
}

// A real process crashes each way: one line on standard error names the signal, the thread and
// the place; the marker holds the same text for the next start, which takes it once.
TEST(CrashTrace, ACrashWritesOneLineAndLeavesItForTheNextStart) {
  const std::string child = fs::canonical(VZ_CRASH_TRACE_CHILD).string();
  struct Case {
    const char* how;
    int signal;  // what ends the process, 0 for an exit code
    int code;
    std::string line;  // a pattern
  };
  const Case cases[] = {
      {"fault", SIGSEGV, -1, "SIGSEGV \\(address 0x0\\) in thread vz-crash-test at " + child + "\\+0x[0-9a-f]+"},
      {"abort", SIGABRT, -1, "SIGABRT in thread crash_trace_chi at /\\S+\\+0x[0-9a-f]+"},
      {"wait", SIGBUS, -1,
       "SIGBUS \\(sent by process " + std::to_string(getpid()) + "\\) in thread crash_trace_chi at \\S+"},
      {"chained", 0, 42, "SIGSEGV \\(address 0x0\\) in thread crash_trace_chi at " + child + "\\+0x[0-9a-f]+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    vz::test::TempDir dir;
    const fs::path marker = dir.path() / "logs" / "program.crashed";
    const Crashed crashed = crash(c.how, marker);
    const std::string first = crashed.err.substr(0, crashed.err.find('\n'));
    EXPECT_TRUE(std::regex_match(first, std::regex("crash-test: crashed: " + c.line))) << crashed.err;
    if (c.signal == 0) {
      EXPECT_EQ(crashed.status.code, c.code);
      EXPECT_NE(crashed.err.find("\nthe earlier handler ran\n"), std::string::npos) << crashed.err;
    } else if (kSanitizerTakesOver && c.signal == SIGSEGV) {
      EXPECT_NE(crashed.status.code, 0);
    } else {
      EXPECT_EQ(crashed.status.signal, c.signal) << "ended by the signal, as without the trace";
    }
    const std::optional<std::string> last = take_last_crash(marker);
    ASSERT_TRUE(last);
    EXPECT_EQ("crash-test: crashed: " + *last, first);
    EXPECT_FALSE(take_last_crash(marker)) << "taken once";
  }
}

TEST(CrashTrace, AStartSaysThatTheLastRunCrashedOnlyOnce) {
  vz::test::TempHome home;
  EXPECT_FALSE(start_crash_trace("test: ", "program")) << "no marker, no crash";
  const std::optional<fs::path> marker = crash_marker_file("program");
  ASSERT_TRUE(marker);
  EXPECT_FALSE(fs::exists(marker->parent_path())) << "nothing is made before a crash";
  vz::test::write_text(*marker, "SIGSEGV (address 0x0) in thread vz-x at /bin/x+0x10\n");
  EXPECT_EQ(start_crash_trace("test: ", "program"),
            "the last run ended in a crash: SIGSEGV (address 0x0) in thread vz-x at /bin/x+0x10");
  EXPECT_FALSE(start_crash_trace("test: ", "program"));
  vz::test::write_text(*marker, "");
  EXPECT_EQ(start_crash_trace("test: ", "program"), "the last run ended in a crash") << "a line the crash cut off";
  for (int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) signal(number, SIG_DFL);
}

}  // namespace
}  // namespace vz::core
