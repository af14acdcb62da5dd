#include "vz/core/peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "vz/core/unique_fd.h"

namespace vz::core {

namespace {

bool process_ended(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return poll(&p, 1, 0) != 0;  // readable (ended) or an error: gone as far as we can tell
}

}  // namespace

bool pass_credentials(int fd) {
  const int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) == 0;
}

std::optional<Sender> sender_of(const msghdr& message) {
  for (cmsghdr* cm = CMSG_FIRSTHDR(&message); cm != nullptr; cm = CMSG_NXTHDR(const_cast<msghdr*>(&message), cm)) {
    if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_CREDENTIALS || cm->cmsg_len < CMSG_LEN(sizeof(ucred))) {
      continue;
    }
    ucred credentials{};
    std::memcpy(&credentials, CMSG_DATA(cm), sizeof(credentials));
    if (credentials.pid <= 0) return std::nullopt;  // attached without a process (none to check)
    return Sender{credentials.pid, credentials.uid, credentials.gid};
  }
  return std::nullopt;
}

namespace {

// The resolved path of the program process `pid` runs, read while the process is still the one
// `pidfd` holds. None for a link that can't be read or a program deleted since it started.
std::optional<std::string> program_of(pid_t pid, int pidfd) {
  if (pid <= 0 || pidfd < 0) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char target[4096];
  const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof(target) - 1)) return std::nullopt;
  std::string exe(target, static_cast<std::size_t>(n));
  if (exe.ends_with(" (deleted)")) return std::nullopt;
  // The answer is only about the process asked for if it is still the same one.
  if (process_ended(pidfd)) return std::nullopt;
  return exe;
}

// Runs `check` with a pidfd of `pid`; false when none can be had.
template <typename Check>
bool with_pidfd(pid_t pid, Check check) {
  if (pid <= 0) return false;
  const UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) return false;
  return check(pidfd.get());
}

}  // namespace

bool process_runs(pid_t pid, int pidfd, const std::filesystem::path& program) {
  if (program.empty()) return false;
  std::error_code error;
  const std::filesystem::path want = std::filesystem::weakly_canonical(program, error);
  if (error) return false;
  const std::optional<std::string> exe = program_of(pid, pidfd);
  return exe && *exe == want.native();
}

bool process_runs(pid_t pid, const std::filesystem::path& program) {
  return with_pidfd(pid, [&](int pidfd) { return process_runs(pid, pidfd, program); });
}

std::optional<std::filesystem::path> program_of_process(pid_t pid) {
  std::optional<std::filesystem::path> program;
  with_pidfd(pid, [&](int pidfd) {
    if (auto exe = program_of(pid, pidfd)) program = std::filesystem::path(*exe);
    return program.has_value();
  });
  return program;
}

bool process_is_private(pid_t pid) {
  return with_pidfd(pid, [&](int pidfd) {
    char target[16];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const bool refused = readlink(link.c_str(), target, sizeof target) < 0 && (errno == EACCES || errno == EPERM);
    return refused && !process_ended(pidfd);
  });
}

namespace {

// PPid of /proc/<pid>/status; 0 when it can't be read.
pid_t parent_pid(pid_t pid) {
  const std::string file = "/proc/" + std::to_string(pid) + "/status";
  const UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return 0;
  char text[4096];
  const ssize_t n = read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* line = std::strstr(text, "\nPPid:");
  if (line == nullptr) return 0;
  return static_cast<pid_t>(std::strtol(line + 6, nullptr, 10));
}

}  // namespace

bool HeldProcess::has_ended() const { return !pidfd || process_ended(pidfd.get()); }

std::optional<HeldProcess> parent_of_process(pid_t pid) {
  std::optional<HeldProcess> parent;
  with_pidfd(pid, [&](int pidfd) {
    const pid_t ppid = parent_pid(pid);
    if (ppid <= 1) return false;
    UniqueFd held(static_cast<int>(syscall(SYS_pidfd_open, ppid, 0)));
    // The pidfd is the parent's when the child still runs and still has it as its parent: a
    // parent's pid can't be reused while a child of it is left to it.
    if (!held || process_ended(pidfd) || parent_pid(pid) != ppid) return false;
    parent = HeldProcess{ppid, std::move(held)};
    return true;
  });
  return parent;
}

bool process_runs_program(pid_t pid, const std::function<bool(const std::filesystem::path&)>& accepts) {
  return with_pidfd(pid, [&](int pidfd) {
    const std::optional<std::string> exe = program_of(pid, pidfd);
    return exe && accepts(std::filesystem::path(*exe));
  });
}

}  // namespace vz::core
