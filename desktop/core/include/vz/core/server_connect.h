#pragma once
// Connecting to a server of the account that checks which program connects: the camera and the
// microphone broker read the connecting process's program (/proc/<pid>/exe) when they accept a
// connection. A private process (private_process.h) can't be read, and opening it up for the
// check, even briefly, would let the account's other programs at its memory and descriptors. So a
// private process connects through the connect helper, the program kConnectHelperName installed
// beside its executable: the server checks the helper in its place, and lets the process that
// started the helper speak on the connection. The helper connects, hands the connection over a
// socket pair and ends once released; it is a fresh program that holds nothing of its starter's
// memory, descriptors or environment. A process that isn't private connects itself.
//
// The connection handed over is checked before it is used: a connected SOCK_SEQPACKET Unix socket
// whose server is `socket_path` and runs as this account. Thread-safe; blocking.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vz/core/peer.h"
#include "vz/core/private_process.h"
#include "vz/core/process.h"
#include "vz/core/unique_fd.h"

namespace vz::core {

struct ConnectError {
  std::string detail;
  int code = 0;  // the errno value: ENOENT or ECONNREFUSED when nobody serves the path
};

// A connection to the server and, through a helper, the helper kept until the server has answered.
class ServerConnection {
 public:
  ServerConnection() = default;
  ServerConnection(ServerConnection&&) noexcept = default;
  ServerConnection& operator=(ServerConnection&& other) noexcept;
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;
  ~ServerConnection() { release(); }

  // The connected socket (close-on-exec); the caller may take it.
  UniqueFd socket;

  // Lets the helper end. Called once the server has answered the first request: it looked at the
  // helper when it accepted the connection, which is before any answer. Idempotent; destruction
  // releases too.
  void release();

 private:
  friend std::expected<ServerConnection, ConnectError> connect_to_server(const std::filesystem::path&,
                                                                         std::chrono::milliseconds);
  UniqueFd pair_;  // our end of the socket pair; closing it lets the helper end
  std::optional<Child> helper_;
};

// A SOCK_SEQPACKET socket (close-on-exec) connected to `path` by this process itself.
[[nodiscard]] std::expected<UniqueFd, ConnectError> connect_seqpacket(const std::filesystem::path& path);

// Connects a SOCK_SEQPACKET socket to `socket_path`, through the helper beside the running
// executable when this process is private. `timeout` bounds the helper's start and answer.
[[nodiscard]] std::expected<ServerConnection, ConnectError> connect_to_server(
    const std::filesystem::path& socket_path, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// connect_to_server as plain function hooks, for libraries that take them (the microphone's
// broker client): the connected socket, or -1 with errno set; *hold is what release_server_hook
// frees once the server has answered.
int connect_to_server_hook(const char* path, std::uint32_t timeout_ms, void** hold);
void release_server_hook(void* hold);

}  // namespace vz::core
