// vesmor-connect: connects to a server of the account on behalf of the app, which keeps itself
// private (core/server_connect.h). The camera and the microphone broker read which program is on
// the other end of a connection when they accept it; they can't read the app's, so the app starts
// this program, which they can, beside it. It is a fresh program: it holds nothing of the app's
// memory, descriptors or environment, and links only the C library and the ring's message sender.
//
//   vesmor-connect SOCKET-PATH      (descriptor 3: a SOCK_SEQPACKET socket to the starter)
//
// Connects a SOCK_SEQPACKET socket to SOCKET-PATH and sends the starter one message on descriptor
// 3: a 4-byte errno value, 0 with the connected socket attached. Then closes its own copy and waits
// until the starter closes its end (it has had the server's first answer, so the server has looked
// at this process), at most a minute. Exits 0 when the socket went over, 1 otherwise.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vz/mic/handshake.h"

namespace {

constexpr int kStarter = 3;
constexpr int kMaxWaitMs = 60'000;

// The one message, through the sender the ring's handshake uses (a message with one descriptor).
bool send_result(int error, int connected) {
  for (;;) {
    if (vz_mic_send_message(kStarter, &error, sizeof error, connected, 0)) return true;
    if (errno != EINTR) return false;
  }
}

int connect_to(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(path);
  if (length == 0 || length >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path, length);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int connected = connect_to(argv[1]);
  if (connected < 0) {
    (void)send_result(errno != 0 ? errno : EIO, -1);
    return 1;
  }
  const bool sent = send_result(0, connected);
  close(connected);
  if (!sent) return 1;
  // The server looks at this process when it accepts the connection; the starter lets go once the
  // server has answered it.
  pollfd starter{kStarter, POLLIN, 0};
  char byte = 0;
  while (poll(&starter, 1, kMaxWaitMs) > 0 && read(kStarter, &byte, 1) > 0) {
  }
  return 0;
}
