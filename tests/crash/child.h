#pragma once
// The crash child as the test runs it: started with its standard output on a pipe and its
// standard error in a file, killed with SIGKILL or waited for.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vz::crash {

struct ChildOptions {
  std::optional<std::uint64_t> file_size_limit;  // RLIMIT_FSIZE, with SIGXFSZ ignored
};

class Child {
 public:
  Child(const std::vector<std::string>& args, const std::filesystem::path& log, ChildOptions options = {});
  ~Child();  // kills a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits up to `limit` for the line `line`; false when the child ended or the time ran out.
  bool wait_for_line(const std::string& line, std::chrono::milliseconds limit);
  // SIGKILL, then the lines it wrote before it died.
  std::vector<std::string> kill();
  // Waits for the end (up to `limit`, then kills); the exit status (-1 for a signal).
  int wait(std::chrono::milliseconds limit);
  const std::vector<std::string>& lines() const { return lines_; }
  std::string log_text() const;

 private:
  void read_available(int timeout_ms);
  int reap(bool block);

  pid_t pid_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::filesystem::path log_;
  std::optional<int> status_;
};

}  // namespace vz::crash
