#include "vz/test/exec_after_request.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "exec_client.h"

namespace vz::test {

namespace {

template <typename Condition>
bool within_10s(Condition done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // waiting on another process
  }
  return true;
}

}  // namespace

std::expected<ExecAfterRequest, std::string> ExecAfterRequest::run(const std::filesystem::path& socket,
                                                                   const std::vector<std::string>& argv,
                                                                   std::span<const std::uint8_t> request,
                                                                   const ServerControl& server, int descriptor) {
  auto client = prepare_exec_client(socket, argv);
  if (!client) return std::unexpected(client.error());
  const sockaddr_un address = client->address;
  const std::filesystem::path program = client->program;
  std::vector<char*> args = client->args;
  const std::vector<std::uint8_t> message(request.begin(), request.end());

  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  const pid_t child = fork();
  if (child < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    close(go[1]);
    const int connection = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);  // kept across exec
    if (connection < 0 || connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      _exit(120);
    }
    char byte = 0;
    if (read(go[0], &byte, 1) != 1) _exit(121);  // the server is stopped now
    iovec iov{const_cast<std::uint8_t*>(message.data()), message.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
    if (descriptor >= 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      cmsghdr* h = CMSG_FIRSTHDR(&msg);
      h->cmsg_level = SOL_SOCKET;
      h->cmsg_type = SCM_RIGHTS;
      h->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(h), &descriptor, sizeof(int));
    }
    if (sendmsg(connection, &msg, MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) _exit(122);
    execv(args[0], args.data());
    _exit(123);
  }
  close(go[0]);
  ExecAfterRequest result;
  result.pid_ = child;
  if (!within_10s(server.holds_connection)) {
    close(go[1]);
    return std::unexpected("the server did not take the connection");
  }
  server.stop();
  const char byte = 1;
  const bool told = write(go[1], &byte, 1) == 1;
  close(go[1]);
  const std::string link = "/proc/" + std::to_string(child) + "/exe";
  const bool execed = told && within_10s([&] {
                        std::error_code ec;
                        return std::filesystem::read_symlink(link, ec) == program;
                      });
  server.resume();
  if (!execed) return std::unexpected("the client did not run " + program.string());
  return result;
}

ExecAfterRequest::ExecAfterRequest(ExecAfterRequest&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ExecAfterRequest::~ExecAfterRequest() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace vz::test
