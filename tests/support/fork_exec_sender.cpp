#include "vz/test/fork_exec_sender.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "exec_client.h"

namespace vz::test {

namespace {

// B's side: waits until its parent runs `program`, sends, and writes its pid and the answer.
[[noreturn]] void send_when_parent_runs(int connection, const char* parent_exe_link, const std::string& program,
                                        std::span<const std::uint8_t> request, int out) {
  const pid_t self = getpid();
  char target[4096];
  for (int i = 0; i < 5000; ++i) {
    const ssize_t n = readlink(parent_exe_link, target, sizeof(target));
    if (n == static_cast<ssize_t>(program.size()) && std::memcmp(target, program.data(), program.size()) == 0) break;
    timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
  if (write(out, &self, sizeof(self)) != sizeof(self)) _exit(1);
  if (send(connection, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) _exit(2);
  pollfd p{connection, POLLIN, 0};
  std::uint8_t answer[1024];
  ssize_t got = 0;
  if (poll(&p, 1, 5000) == 1) got = recv(connection, answer, sizeof(answer), 0);
  if (got > 0 && write(out, answer, static_cast<std::size_t>(got)) != got) _exit(3);
  _exit(0);
}

}  // namespace

std::expected<ForkExecSender, std::string> ForkExecSender::run(const std::filesystem::path& socket,
                                                               const std::vector<std::string>& argv,
                                                               std::span<const std::uint8_t> request) {
  auto client = prepare_exec_client(socket, argv);
  if (!client) return std::unexpected(client.error());
  const sockaddr_un address = client->address;
  const std::string program = client->program.string();
  std::vector<char*> args = client->args;
  const std::vector<std::uint8_t> message(request.begin(), request.end());

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  const pid_t connector = fork();
  if (connector < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (connector == 0) {
    close(out[0]);
    const int connection = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);  // kept across exec
    if (connection < 0 || connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      _exit(120);
    }
    char link[64] = "/proc/";
    const pid_t self = getpid();
    char digits[16];
    int n = 0;
    for (pid_t v = self; v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    std::size_t at = std::strlen(link);
    while (n > 0) link[at++] = digits[--n];
    std::memcpy(link + at, "/exe", 5);
    if (fork() == 0) send_when_parent_runs(connection, link, program, message, out[1]);
    close(out[1]);
    execv(args[0], args.data());
    _exit(121);
  }
  close(out[1]);
  ForkExecSender result;
  result.connector_ = connector;
  // B's pid, then its answer, until B closes the pipe (it exits) or the wait runs out.
  std::vector<std::uint8_t> received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) break;
    std::uint8_t chunk[1024];
    const ssize_t got = read(out[0], chunk, sizeof(chunk));
    if (got <= 0) break;
    received.insert(received.end(), chunk, chunk + got);
  }
  close(out[0]);
  if (received.size() < sizeof(pid_t)) return std::unexpected("the sending child did not report");
  std::memcpy(&result.sender_, received.data(), sizeof(pid_t));
  result.reply_.assign(received.begin() + sizeof(pid_t), received.end());
  return result;
}

ForkExecSender::ForkExecSender(ForkExecSender&& other) noexcept
    : connector_(std::exchange(other.connector_, -1)), sender_(other.sender_), reply_(std::move(other.reply_)) {}

ForkExecSender::~ForkExecSender() {
  if (connector_ <= 0) return;
  kill(connector_, SIGKILL);
  waitpid(connector_, nullptr, 0);
}

}  // namespace vz::test
