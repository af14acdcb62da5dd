#include "vz/core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace vz::core {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

ProcessError error_of(const std::string& program, const std::string& what, int code) {
  return ProcessError{program + ": " + what + ": " + std::system_category().message(code), code};
}

ExitStatus exit_status_of(int wait_status) {
  ExitStatus status;
  if (WIFEXITED(wait_status)) status.code = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) status.signal = WTERMSIG(wait_status);
  return status;
}

// posix_spawn's attribute and file-action objects, destroyed on every return path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Our environment with `additions` put in, replacing variables of the same name.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = std::ranges::any_of(additions, [&](const auto& add) { return add.first == name; });
    if (!replaced) env.emplace_back(text);
  }
  for (const auto& [name, value] : additions) env.push_back(name + "=" + value);
  return env;
}

// One write to a pipe with SIGPIPE held back: a reader that has gone away gives EPIPE instead of
// a signal that would end our process. SIGPIPE for a pipe write goes to the writing thread, so
// blocking it here and taking it back before unblocking keeps it from everyone else.
ssize_t write_without_sigpipe(int fd, std::string_view data) {
  sigset_t pipe_only, old_mask, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  ssize_t n;
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  const int write_errno = errno;

  if (n < 0 && write_errno == EPIPE && !was_pending) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = write_errno;
  return n;
}

// Every signal, glibc's reserved ones included. sigfillset leaves out the signals glibc keeps for
// itself (kernel numbers from __SIGRTMIN up to SIGRTMIN), and posix_spawn then starts the child
// with those ignored, which exec keeps. sigaddset refuses them, so their bits are set directly:
// glibc stores signal n as bit n - 1 of the set.
void fill_with_every_signal(sigset_t* set) {
  sigfillset(set);
  constexpr int kBitsPerWord = 8 * sizeof(set->__val[0]);
  for (int sig = __SIGRTMIN; sig < SIGRTMIN; ++sig) {
    set->__val[(sig - 1) / kBitsPerWord] |= 1ul << ((sig - 1) % kBitsPerWord);
  }
}

// Called through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
void pidfd_send_signal(int pidfd, int signal) { ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0); }

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000'000));
}

}  // namespace

std::expected<Child, ProcessError> Child::spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(ProcessError{"no program given", EINVAL});
  const std::string& program = argv[0];

  Child child;
  child.program_ = program;
  SpawnSetup setup;

  // The child starts with nothing blocked and every signal at its default action.
  sigset_t none, all;
  sigemptyset(&none);
  fill_with_every_signal(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Pipe ends the child gets; closed here once it has started.
  UniqueFd child_ends[3];
  UniqueFd* our_ends[3] = {&child.stdin_fd_, &child.stdout_fd_, &child.stderr_fd_};
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  auto close_child_ends = [&] {
    for (UniqueFd& fd : child_ends) fd.reset();
  };
  for (int target = 0; target < 3; ++target) {
    if (modes[target] == Stdio::kNull) {
      posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (modes[target] == Stdio::kPipe) {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) {
        int code = errno;
        close_child_ends();
        return std::unexpected(error_of(program, "cannot make a pipe", code));
      }
      // fds[0] reads, fds[1] writes: the child reads its input and writes its output.
      child_ends[target].reset(target == 0 ? fds[0] : fds[1]);
      our_ends[target]->reset(target == 0 ? fds[1] : fds[0]);
      // dup2 clears close-on-exec on the copy, so only 0, 1 and 2 reach the program.
      posix_spawn_file_actions_adddup2(&setup.actions, child_ends[target].get(), target);
    }
  }
  if (!options.working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir.c_str());
  }
  if (options.pass_fd >= 0) posix_spawn_file_actions_adddup2(&setup.actions, options.pass_fd, 3);
  // Descriptors opened without close-on-exec elsewhere in the process (libraries do) stay ours.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, options.pass_fd >= 0 ? 4 : 3);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> env_storage;
  std::vector<char*> env;
  char** envp = environ;
  if (options.clear_env) {
    for (const auto& [name, value] : options.env) env_storage.push_back(name + "=" + value);
    for (std::string& entry : env_storage) env.push_back(entry.data());
    env.push_back(nullptr);
    envp = env.data();
  } else if (!options.env.empty()) {
    env_storage = environment_with(options.env);
    for (std::string& entry : env_storage) env.push_back(entry.data());
    env.push_back(nullptr);
    envp = env.data();
  }

  // glibc reports a failed exec (a missing program, a bad working folder) as this call's result.
  const bool has_slash = program.find('/') != std::string::npos;
  int rc = has_slash ? posix_spawn(&child.pid_, program.c_str(), &setup.actions, &setup.attr, args.data(), envp)
                     : posix_spawnp(&child.pid_, program.c_str(), &setup.actions, &setup.attr, args.data(), envp);
  close_child_ends();
  if (rc != 0) {
    child.pid_ = -1;
    return std::unexpected(error_of(program, "cannot start", rc));
  }
  // Without a pidfd (an old kernel) waits with a time limit fall back to polling.
  child.pidfd_.reset(pidfd_open(child.pid_));
  return child;
}

Child::Child(Child&& other) noexcept
    : program_(std::move(other.program_)),
      pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      stdin_fd_(std::move(other.stdin_fd_)),
      stdout_fd_(std::move(other.stdout_fd_)),
      stderr_fd_(std::move(other.stderr_fd_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    program_ = std::move(other.program_);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    stdin_fd_ = std::move(other.stdin_fd_);
    stdout_fd_ = std::move(other.stdout_fd_);
    stderr_fd_ = std::move(other.stderr_fd_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  stdin_fd_.reset();
  stdout_fd_.reset();
  stderr_fd_.reset();
  if (pid_ > 0 && !status_) {
    send_signal(SIGKILL);
    (void)wait();
  }
  pidfd_.reset();
  pid_ = -1;
}

void Child::detach() {
  status_.reset();
  pid_ = -1;
  release();
}

std::expected<void, ProcessError> Child::write_stdin(std::string_view data) {
  if (!stdin_fd_) return std::unexpected(error_of(program_, "writing its input", EBADF));
  while (!data.empty()) {
    ssize_t n = write_without_sigpipe(stdin_fd_.get(), data);
    if (n < 0) return std::unexpected(error_of(program_, "writing its input", errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void Child::close_stdin() { stdin_fd_.reset(); }

std::expected<ExitStatus, ProcessError> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return std::unexpected(error_of(program_, "waiting", ECHILD));
  int wait_status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &wait_status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(error_of(program_, "waiting", errno));
  status_ = exit_status_of(wait_status);
  pidfd_.reset();
  return *status_;
}

std::expected<std::optional<ExitStatus>, ProcessError> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(error_of(program_, "waiting", ECHILD));
  int wait_status = 0;
  pid_t got = waitpid(pid_, &wait_status, WNOHANG);
  if (got < 0) return std::unexpected(error_of(program_, "waiting", errno));
  if (got == 0) return std::nullopt;
  status_ = exit_status_of(wait_status);
  pidfd_.reset();
  return status_;
}

std::expected<std::optional<ExitStatus>, ProcessError> Child::wait_for(milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    auto ended = try_wait();
    if (!ended || *ended) return ended;
    const int left_ms = remaining_ms(deadline);
    if (left_ms == 0) return std::nullopt;
    if (pidfd_) {
      // The pidfd becomes readable when the child ends.
      pollfd entry{pidfd_.get(), POLLIN, 0};
      if (poll(&entry, 1, left_ms) < 0 && errno != EINTR) {
        return std::unexpected(error_of(program_, "waiting", errno));
      }
    } else {
      std::this_thread::sleep_for(std::min(milliseconds(10), milliseconds(left_ms)));
    }
  }
}

void Child::send_signal(int signal) {
  if (pid_ <= 0 || status_) return;  // a reaped child's pid may already belong to another process
  if (pidfd_) {
    pidfd_send_signal(pidfd_.get(), signal);
  } else {
    ::kill(pid_, signal);
  }
}

std::expected<ExitStatus, ProcessError> Child::kill_and_wait(int signal, milliseconds grace) {
  auto ended = try_wait();
  if (!ended) return std::unexpected(ended.error());
  if (*ended) return **ended;
  send_signal(signal);
  ended = wait_for(grace);
  if (!ended) return std::unexpected(ended.error());
  if (*ended) return **ended;
  send_signal(SIGKILL);
  return wait();
}

std::expected<Captured, ProcessError> run_capture(const std::vector<std::string>& argv, std::string_view input,
                                                  const CaptureLimits& limits, const SpawnOptions& options) {
  SpawnOptions piped = options;
  piped.stdin_mode = input.empty() ? Stdio::kNull : Stdio::kPipe;
  piped.stdout_mode = Stdio::kPipe;
  piped.stderr_mode = Stdio::kPipe;
  auto spawned = Child::spawn(argv, piped);
  if (!spawned) return std::unexpected(spawned.error());
  Child& child = *spawned;
  const std::string& program = argv[0];

  const Clock::time_point deadline = limits.time_limit ? Clock::now() + *limits.time_limit : Clock::time_point::max();
  auto timed_out = [&] {
    return error_of(program, "timeout after " + std::to_string(limits.time_limit->count()) + " ms", ETIMEDOUT);
  };
  // A full input pipe must not stop us reading the child's output, which would stop the child.
  if (child.stdin_fd() >= 0) fcntl(child.stdin_fd(), F_SETFL, O_NONBLOCK);

  Captured captured;
  std::string* sinks[2] = {&captured.out, &captured.err};
  bool open[2] = {true, true};
  char buffer[65536];
  while (open[0] || open[1]) {
    pollfd fds[3];
    nfds_t count = 0;
    int stdin_slot = -1, out_slot[2] = {-1, -1};
    if (child.stdin_fd() >= 0) {
      stdin_slot = static_cast<int>(count);
      fds[count++] = {child.stdin_fd(), POLLOUT, 0};
    }
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      out_slot[i] = static_cast<int>(count);
      fds[count++] = {i == 0 ? child.stdout_fd() : child.stderr_fd(), POLLIN, 0};
    }
    // Checked before polling too: a child that writes without pause keeps poll from timing out.
    const int timeout_ms = limits.time_limit ? remaining_ms(deadline) : -1;
    if (timeout_ms == 0) return std::unexpected(timed_out());
    int ready = poll(fds, count, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_of(program, "waiting for its output", errno));
    }
    if (ready == 0) return std::unexpected(timed_out());

    if (stdin_slot >= 0 && fds[stdin_slot].revents != 0) {
      ssize_t n = write_without_sigpipe(child.stdin_fd(), input);
      if (n >= 0) {
        input.remove_prefix(static_cast<size_t>(n));
        if (input.empty()) child.close_stdin();
      } else if (errno == EPIPE) {
        child.close_stdin();  // it stopped reading; what it wrote still counts
      } else if (errno != EAGAIN) {
        return std::unexpected(error_of(program, "writing its input", errno));
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (out_slot[i] < 0 || fds[out_slot[i]].revents == 0) continue;
      ssize_t n = ::read(fds[out_slot[i]].fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::unexpected(error_of(program, "reading its output", errno));
      }
      if (n == 0) {
        open[i] = false;
        continue;
      }
      sinks[i]->append(buffer, static_cast<size_t>(n));
      if (limits.max_output_bytes && sinks[i]->size() > *limits.max_output_bytes) {
        return std::unexpected(
            error_of(program, "output over " + std::to_string(*limits.max_output_bytes) + " bytes", EFBIG));
      }
    }
  }
  child.close_stdin();

  // Both streams are closed; the child may still run for a moment (or keep running, detached
  // from its output), so the time limit still holds.
  if (limits.time_limit) {
    auto ended = child.wait_for(milliseconds(remaining_ms(deadline)));
    if (!ended) return std::unexpected(ended.error());
    if (!*ended) return std::unexpected(timed_out());
    captured.status = **ended;
  } else {
    auto ended = child.wait();
    if (!ended) return std::unexpected(ended.error());
    captured.status = *ended;
  }
  return captured;
}

}  // namespace vz::core
