#pragma once
// Who sent a message on a Unix socket, and which program it runs. A server that lets only one
// program do something checks the process that sent the request, not the one that connected: a
// connection outlives fork and exec, so by the time a request comes the connecting process may
// run another program, or another process may hold the connection.
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "vz/core/unique_fd.h"

namespace vz::core {

// Makes the kernel attach the sending process's credentials to every message received on `fd`.
// False when that fails. On a listening socket it reaches only the connections made after it is
// set (the kernel copies it at connect), so a server sets it before listen() and again on each
// socket it accepts, before reading from it: a connection made before the option, as on a socket
// handed over by socket activation, then still shows who sent what it sent before the accept.
bool pass_credentials(int fd);

// Control-message room for the sender's credentials and up to `fds` passed descriptors.
constexpr std::size_t control_space(std::size_t fds) {
  return CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * fds);
}

struct Sender {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The sender's credentials that the kernel attached to a received message, if any. The kernel
// only lets a process claim its own process id (and its own user and group ids).
std::optional<Sender> sender_of(const msghdr& message);

// Whether process `pid` runs `program` (compared with the program's canonical path). Any doubt is
// a no: a link that can't be read, a program deleted since it started, a process that is gone or
// ends during the check.
bool process_runs(pid_t pid, const std::filesystem::path& program);
// The same for a process the caller holds a pidfd of, taken when it first knew the process.
bool process_runs(pid_t pid, int pidfd, const std::filesystem::path& program);
// Whether process `pid` runs a program that `accepts` takes, given the program's resolved path; the
// same doubts are a no, and `accepts` is not asked then.
bool process_runs_program(pid_t pid, const std::function<bool(const std::filesystem::path&)>& accepts);
// The resolved path of the program process `pid` runs; none on the same doubts.
std::optional<std::filesystem::path> program_of_process(pid_t pid);
// Whether process `pid` is alive and keeps its /proc files from this process (it made itself
// non-dumpable), so that which program it runs can't be read.
bool process_is_private(pid_t pid);

// The connect helper: the program a private process connects to a server of the account through,
// installed beside it (server_connect.h). A server that checks which program connects takes a
// connection from the helper as one of the process that started it.
inline constexpr std::string_view kConnectHelperName = "vesmor-connect";

// A process held by a pidfd, so that a pid reused after its end is never taken for it.
struct HeldProcess {
  pid_t pid = 0;
  UniqueFd pidfd;
  bool has_ended() const;
};
// The process that started process `pid` and is still its parent, while `pid` runs; none when
// that can't be told for sure (either has ended, or the parent changed during the question).
std::optional<HeldProcess> parent_of_process(pid_t pid);

}  // namespace vz::core
