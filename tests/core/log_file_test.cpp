#include "vz/core/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "vz/core/log.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using vz::core::kLogRotateBytes;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

const std::regex kStartLine(
    R"(--- Vesmor 1\.4\.2 started \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)");

// Sets TZ for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// A descriptor standing in for standard error, so the test's own stays untouched.
class StandIn {
 public:
  StandIn() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  ~StandIn() { ::close(fd_); }
  int fd() const { return fd_; }
  void write(std::string_view text) const { ASSERT_EQ(::write(fd_, text.data(), text.size()), ssize_t(text.size())); }

 private:
  int fd_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start) + "<no newline>");
  return lines;
}

TEST(LogFile, LocalTimeInRfc3339) {
  const sys_seconds whole = sys_days(2026y / December / 17) + 19h + 1min + 36s;
  struct Case {
    const char* zone;
    system_clock::duration fraction;
    const char* expected;
  };
  const Case cases[] = {
      {"UTC0", 0ns, "2026-12-17T19:01:36+00:00"},
      {"UTC0", 250ms, "2026-12-17T19:01:36.250+00:00"},
      {"UTC0", 1500us, "2026-12-17T19:01:36.001500+00:00"},
      {"UTC0", 1ns, "2026-12-17T19:01:36.000000001+00:00"},
      {"UTC0", 123456789ns, "2026-12-17T19:01:36.123456789+00:00"},
      {"IST-5:30", 0ns, "2026-12-18T00:31:36+05:30"},
      {"NST+3:30", 7ms, "2026-12-17T15:31:36.007-03:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.expected);
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(vz::core::format_rfc3339_local(whole + c.fraction), c.expected);
  }
}

TEST(LogFile, StartLineFormat) {
  EXPECT_TRUE(std::regex_match(vz::core::log_start_line("1.4.2", system_clock::now()), kStartLine));
}

TEST(LogFile, NewLogIsPrivateAndBeginsWithTheStartLine) {
  TempDir temp;
  const fs::path folder = temp.path() / "state" / "vesmor";  // missing parents are created
  StandIn err;
  ASSERT_TRUE(vz::core::redirect_to_log_file(folder, "1.4.2", err.fd()).has_value());
  err.write("Vesmor: hello\n");

  const auto lines = lines_of(read_text(folder / "vesmor.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], kStartLine)) << lines[0];
  EXPECT_EQ(lines[1], "Vesmor: hello");
  struct stat info {};
  ASSERT_EQ(::stat((folder / "vesmor.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(folder / "vesmor.log.1"));
}

TEST(LogFile, MovesAsideOnlyALogOverTheLimit) {
  struct Case {
    std::uintmax_t size;
    bool moved;
  };
  for (const Case c : {Case{kLogRotateBytes, false}, Case{kLogRotateBytes + 1, true}}) {
    SCOPED_TRACE(c.size);
    TempDir temp;
    const fs::path log = temp.path() / "vesmor.log", old_log = temp.path() / "vesmor.log.1";
    write_text(log, std::string(c.size, 'x'));
    write_text(old_log, "older run\n");
    StandIn err;
    ASSERT_TRUE(vz::core::redirect_to_log_file(temp.path(), "1.4.2", err.fd()).has_value());

    const std::string text = read_text(log);
    if (c.moved) {
      EXPECT_EQ(fs::file_size(old_log), c.size);  // the older .1 is replaced
      ASSERT_EQ(lines_of(text).size(), 1u);
      EXPECT_TRUE(std::regex_match(lines_of(text)[0], kStartLine));
    } else {
      EXPECT_EQ(read_text(old_log), "older run\n");
      ASSERT_EQ(text.size() > c.size, true);
      EXPECT_EQ(text.substr(0, c.size), std::string(c.size, 'x'));  // appended, not truncated
      EXPECT_TRUE(std::regex_match(lines_of(text.substr(c.size)).at(0), kStartLine));
    }
  }
}

TEST(LogFile, FailuresAreReportedAndLeaveTheDescriptorAlone) {
  struct Case {
    const char* what;
    void (*prepare)(const fs::path& folder);
  };
  const Case cases[] = {
      {"folder is a file", [](const fs::path& folder) { write_text(folder, "not a folder"); }},
      {"log is a folder", [](const fs::path& folder) { fs::create_directories(folder / "vesmor.log"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const fs::path folder = temp.path() / "vesmor";
    c.prepare(folder);
    // The stand-in is a pipe here, so a redirect would show as a changed descriptor.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    auto result = vz::core::redirect_to_log_file(folder, "1.4.2", pipe_fds[1]);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().detail.find(folder.string()), std::string::npos) << result.error().detail;
    struct stat info {};
    ASSERT_EQ(::fstat(pipe_fds[1], &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
  }
}

// Runs `child` in a forked process and answers its exit status.
int run_in_child(const std::function<int()>& child) {
  const pid_t pid = ::fork();
  if (pid == 0) _exit(child());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(LogFile, StandardErrorGoesToTheLogWhenItIsNotATerminal) {
  TempDir temp;
  const fs::path folder = temp.path() / "vesmor";
  const int status = run_in_child([&] {
    const int null_fd = ::open("/dev/null", O_WRONLY);  // not a terminal, whatever ran the test
    ::dup2(null_fd, STDERR_FILENO);
    auto redirected = vz::core::redirect_stderr_to_log_file(folder, "1.4.2");
    if (!redirected || !*redirected) return 1;
    vz::core::log_line(vz::core::kAppLog, "in the log");
    return 0;
  });
  ASSERT_EQ(status, 0);
  const auto lines = lines_of(read_text(folder / "vesmor.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], kStartLine)) << lines[0];
  EXPECT_EQ(lines[1], "Vesmor: in the log");
}

TEST(LogFile, TerminalKeepsStandardError) {
  TempDir temp;
  const fs::path folder = temp.path() / "vesmor";
  const int status = run_in_child([&] {
    int controller = -1, terminal = -1;
    if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) return 2;
    ::dup2(terminal, STDERR_FILENO);
    auto redirected = vz::core::redirect_stderr_to_log_file(folder, "1.4.2");
    return redirected && !*redirected ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
