#include "vz/core/server_connect.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "vz/core/paths.h"

namespace vz::core {
namespace {

ConnectError error_of(const std::string& what, int code) {
  return ConnectError{what + ": " + std::error_code(code, std::generic_category()).message(), code};
}

}  // namespace

std::expected<UniqueFd, ConnectError> connect_seqpacket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().empty() || path.native().size() >= sizeof address.sun_path) {
    return std::unexpected(error_of("socket path " + path.string(), ENAMETOOLONG));
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(error_of("socket", errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(error_of("connecting to " + path.string(), errno));
  }
  return fd;
}

namespace {

// The helper's one message: an errno value, and the connected socket when it is 0.
std::expected<UniqueFd, ConnectError> receive_connection(int pair, const std::filesystem::path& path,
                                                         std::chrono::milliseconds timeout) {
  pollfd ready{pair, POLLIN, 0};
  int polled = 0;
  do {
    polled = poll(&ready, 1, static_cast<int>(timeout.count()));
  } while (polled < 0 && errno == EINTR);
  if (polled == 0) return std::unexpected(error_of("the connect helper for " + path.string(), ETIMEDOUT));
  int error = 0;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  iovec data{&error, sizeof error};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(pair, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  UniqueFd received;
  int count = 0;
  if (got >= 0) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i, ++count) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        UniqueFd owned(fd);
        if (count == 0) received = std::move(owned);
      }
    }
  }
  if (got != static_cast<ssize_t>(sizeof error) || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    return std::unexpected(error_of("the connect helper for " + path.string(), EPROTO));
  }
  if (error != 0) return std::unexpected(error_of("connecting to " + path.string(), error));
  if (count != 1) return std::unexpected(error_of("the connect helper for " + path.string(), EPROTO));
  return received;
}

// Whether `fd` is a connected SOCK_SEQPACKET Unix socket to the socket file at `path`, whose
// server runs as this account.
bool connects_to(int fd, const std::filesystem::path& path) {
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) return false;
  sockaddr_un peer{};
  length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX) return false;
  if (length <= offsetof(sockaddr_un, sun_path) || peer.sun_path[0] == '\0') return false;  // unnamed or abstract
  const std::size_t name_bytes = std::min<std::size_t>(length - offsetof(sockaddr_un, sun_path), sizeof peer.sun_path);
  const std::string name(peer.sun_path, strnlen(peer.sun_path, name_bytes));
  struct stat served {
  }, wanted{};
  if (stat(name.c_str(), &served) != 0 || stat(path.c_str(), &wanted) != 0) return false;
  if (served.st_dev != wanted.st_dev || served.st_ino != wanted.st_ino) return false;
  ucred server{};
  length = sizeof server;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &length) == 0 && server.uid == getuid();
}

}  // namespace

ServerConnection& ServerConnection::operator=(ServerConnection&& other) noexcept {
  if (this != &other) {
    release();
    socket = std::move(other.socket);
    pair_ = std::move(other.pair_);
    helper_ = std::move(other.helper_);
  }
  return *this;
}

void ServerConnection::release() {
  pair_.reset();
  if (!helper_) return;
  // The helper ends as soon as it reads the end of the pair; one that doesn't is killed.
  (void)helper_->wait_for(std::chrono::seconds(1));
  helper_.reset();
}

std::expected<ServerConnection, ConnectError> connect_to_server(const std::filesystem::path& socket_path,
                                                                std::chrono::milliseconds timeout) {
  ServerConnection connection;
  if (!process_is_kept_private()) {
    auto fd = connect_seqpacket(socket_path);
    if (!fd) return std::unexpected(fd.error());
    connection.socket = std::move(*fd);
    return connection;
  }
  auto executable = running_executable();
  if (!executable) return std::unexpected(ConnectError{executable.error().detail, ENOENT});
  const std::filesystem::path helper = executable->parent_path() / kConnectHelperName;

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return std::unexpected(error_of("socketpair", errno));
  }
  connection.pair_.reset(ends[0]);
  const UniqueFd helpers_end(ends[1]);
  SpawnOptions options;
  options.stdout_mode = Stdio::kNull;
  options.stderr_mode = Stdio::kNull;
  options.pass_fd = helpers_end.get();
  options.clear_env = true;
  auto child = Child::spawn({helper.string(), socket_path.string()}, options);
  if (!child) return std::unexpected(ConnectError{child.error().detail, child.error().code});
  connection.helper_.emplace(std::move(*child));

  auto received = receive_connection(connection.pair_.get(), socket_path, timeout);
  if (!received) return std::unexpected(received.error());
  if (!connects_to(received->get(), socket_path)) {
    return std::unexpected(error_of("the connect helper's socket for " + socket_path.string(), EPROTO));
  }
  connection.socket = std::move(*received);
  return connection;
}

int connect_to_server_hook(const char* path, std::uint32_t timeout_ms, void** hold) {
  *hold = nullptr;
  auto connected = connect_to_server(path, std::chrono::milliseconds(timeout_ms));
  if (!connected) {
    errno = connected.error().code != 0 ? connected.error().code : EIO;
    return -1;
  }
  const int fd = connected->socket.release();
  *hold = new ServerConnection(std::move(*connected));
  return fd;
}

void release_server_hook(void* hold) { delete static_cast<ServerConnection*>(hold); }

}  // namespace vz::core
