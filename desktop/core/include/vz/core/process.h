#pragma once
// Child processes. Every program Vesmor starts goes through Child::spawn or run_capture.
//
// A child is started from an argument list, never from a shell line. It begins with an empty
// signal mask and every signal at its default action: the application blocks SIGTERM in all its
// threads, and a blocked mask and ignored signals would otherwise survive exec. It inherits no
// file descriptor other than its standard input, output and error (and the one descriptor
// SpawnOptions::pass_fd names).
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/core/unique_fd.h"

namespace vz::core {

struct ProcessError {
  std::string detail;  // for the log: the program and what failed, with the system's text
  int code = 0;        // the errno value: ENOENT for a missing program, ETIMEDOUT after the
                       // time limit of run_capture, EFBIG when its output limit is passed
};

// How a child ended.
struct ExitStatus {
  int code = -1;   // exit code when it exited, else -1
  int signal = 0;  // the signal that ended it, else 0
  bool success() const { return code == 0; }
};

// What a child's standard stream is connected to.
enum class Stdio {
  kInherit,  // ours (standard error goes to the log file once that is set up)
  kNull,     // /dev/null
  kPipe,     // a pipe whose other end the Child holds
};

struct SpawnOptions {
  Stdio stdin_mode = Stdio::kNull;
  Stdio stdout_mode = Stdio::kInherit;
  Stdio stderr_mode = Stdio::kInherit;
  // Variables added to our environment for the child, replacing ours of the same name.
  std::vector<std::pair<std::string, std::string>> env;
  // Folder the child starts in; empty: ours.
  std::filesystem::path working_dir;
  // A descriptor of ours the child gets as its descriptor 3; -1: none.
  int pass_fd = -1;
  // The child's environment is `env` alone, nothing of ours.
  bool clear_env = false;
};

// A running or finished child process. Not thread-safe: one thread uses a Child at a time.
// Destroying a Child whose process still runs kills it with SIGKILL and reaps it; use
// kill_and_wait first to give it a chance to end in order. A Child never leaves a zombie.
class Child {
 public:
  // Starts argv[0] with arguments argv. A name without "/" is looked up in our PATH; a name
  // with "/" is run as it is. A program that cannot be started is an error (ENOENT when it
  // does not exist), not a child that exits with 127.
  [[nodiscard]] static std::expected<Child, ProcessError> spawn(const std::vector<std::string>& argv,
                                                                const SpawnOptions& options = {});

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // Our ends of the pipes asked for in SpawnOptions, else -1. The Child owns and closes them.
  int stdin_fd() const { return stdin_fd_.get(); }
  int stdout_fd() const { return stdout_fd_.get(); }
  int stderr_fd() const { return stderr_fd_.get(); }

  // Writes all of data to the child's standard input. A child that has closed it gives an error
  // (EPIPE), never a SIGPIPE for our process.
  [[nodiscard]] std::expected<void, ProcessError> write_stdin(std::string_view data);
  // Closes our end of the input pipe, so the child reads end of file.
  void close_stdin();

  // Waits until the child ends and reaps it. Later calls give the same status.
  [[nodiscard]] std::expected<ExitStatus, ProcessError> wait();
  // Reaps the child if it has ended; nothing when it still runs.
  [[nodiscard]] std::expected<std::optional<ExitStatus>, ProcessError> try_wait();
  // Waits at most `timeout` for the child to end and reaps it; nothing when it still runs.
  [[nodiscard]] std::expected<std::optional<ExitStatus>, ProcessError> wait_for(std::chrono::milliseconds timeout);
  // Sends `signal`, waits up to `grace` for the child to end, then sends SIGKILL and waits.
  // A child that has already ended is only reaped.
  [[nodiscard]] std::expected<ExitStatus, ProcessError> kill_and_wait(
      int signal, std::chrono::milliseconds grace = std::chrono::seconds(2));
  // Lets the process run on after this handle is gone: closes our descriptors and forgets the
  // process without signalling or reaping it (one meant to outlive us; init then adopts it).
  void detach();

 private:
  Child() = default;
  void send_signal(int signal);
  void release();  // kills and reaps a running child, closes every descriptor

  std::string program_;  // argv[0], for error texts
  pid_t pid_ = -1;
  UniqueFd pidfd_;  // readable once the child has ended; none when the kernel has no pidfd
  UniqueFd stdin_fd_;
  UniqueFd stdout_fd_;
  UniqueFd stderr_fd_;
  std::optional<ExitStatus> status_;  // set once reaped
};

struct CaptureLimits {
  // Most bytes taken from each of standard output and standard error; more is an EFBIG error.
  std::optional<std::size_t> max_output_bytes;
  // Longest the child may run; after it, the child is killed and the call fails with ETIMEDOUT.
  std::optional<std::chrono::milliseconds> time_limit;
};

struct Captured {
  ExitStatus status;
  std::string out;  // all of its standard output
  std::string err;  // all of its standard error
};

// Runs argv to its end with `input` on its standard input (/dev/null when empty) and collects
// both output streams at once, so a child that fills one pipe while we wait on the other never
// stalls. Only options.env and options.working_dir are used; the three streams are ours.
// A non-zero exit is a Captured with that status, not an error. On an error the child has been
// killed and reaped.
[[nodiscard]] std::expected<Captured, ProcessError> run_capture(const std::vector<std::string>& argv,
                                                                std::string_view input = {},
                                                                const CaptureLimits& limits = {},
                                                                const SpawnOptions& options = {});

}  // namespace vz::core
