#include "vz/mic/broker_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vz/core/unique_fd.h"

namespace {

using vz::core::UniqueFd;

constexpr int32_t kConnected = 0;
constexpr int32_t kNoBroker = -1;
constexpr int32_t kRefused = -2;
constexpr int32_t kFailed = -3;

std::atomic<vz_mic_connect_hook> connect_hook{nullptr};
std::atomic<void (*)(void*)> release_hook{nullptr};

// What the connect hook keeps for one handshake, released once the reply is in or on any return.
class ConnectHold {
 public:
  ConnectHold() = default;
  ~ConnectHold() { release(); }
  ConnectHold(const ConnectHold&) = delete;
  ConnectHold& operator=(const ConnectHold&) = delete;
  void** slot() { return &hold_; }
  void release() {
    if (hold_ == nullptr) return;
    if (auto free = release_hook.load()) free(hold_);
    hold_ = nullptr;
  }

 private:
  void* hold_ = nullptr;
};

// Room for a few descriptors, so that a reply carrying more than one is seen (and refused) whole.
constexpr int kMaxReceivedFds = 8;

// Fills addr with $XDG_RUNTIME_DIR/service; false when there is no runtime folder or the name
// could leave it.
bool socket_address(const char* service, sockaddr_un* addr) {
  // Only an absolute runtime folder counts, as for every XDG variable.
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr || dir[0] != '/' || service == nullptr || service[0] == '\0') return false;
  if (std::strchr(service, '/') != nullptr || std::strcmp(service, ".") == 0 || std::strcmp(service, "..") == 0)
    return false;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  const int n = std::snprintf(addr->sun_path, sizeof addr->sun_path, "%s/%s", dir, service);
  return n > 0 && size_t(n) < sizeof addr->sun_path;
}

// The result of a failed connect's errno.
int32_t connect_error(int e) {
  // A full backlog or a signal means somebody is there but not answering in time.
  return (e == EAGAIN || e == EINTR || e == ETIMEDOUT) ? kFailed : kNoBroker;
}

// A connected socket at a descriptor number of 3 or more, so that port 0 keeps meaning "none".
UniqueFd open_connection(const sockaddr_un& addr, uint32_t timeout_ms, ConnectHold* hold, int32_t* error) {
  UniqueFd fd;
  const vz_mic_connect_hook hook = connect_hook.load();
  if (hook != nullptr) {
    fd.reset(hook(addr.sun_path, timeout_ms, hold->slot()));
    if (!fd) {
      *error = connect_error(errno);
      return fd;
    }
  } else {
    fd.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  }
  if (!fd) {
    *error = kFailed;
    return fd;
  }
  if (fd.get() < 3) {
    fd.reset(fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
    if (!fd) {
      *error = kFailed;
      return fd;
    }
  }
  timeval tv{};
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (hook == nullptr && connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    fd.reset();
    *error = connect_error(e);
  }
  return fd;
}

// The broker seals the ring so that nobody holding it can shrink or grow it under a reader.
bool region_is_sealed_ring(int fd, uint64_t expected_bytes) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || uint64_t(st.st_size) != expected_bytes) return false;
  const int seals = fcntl(fd, F_GET_SEALS);
  return seals >= 0 && (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) == (F_SEAL_SHRINK | F_SEAL_GROW);
}

// The writer's ring: fresh memory, initialised and mapped writable, then sealed against growing,
// shrinking, any new writable mapping and further seals, so the descriptor that goes to the
// broker can only ever give read access. The mapping made before the seals stays writable.
// Returns the descriptor (the mapping in *ring), or none.
UniqueFd make_writers_ring(size_t bytes, MicRing** ring) {
  *ring = nullptr;
  UniqueFd fd(memfd_create("vesmor-mic-ring", MFD_ALLOW_SEALING | MFD_CLOEXEC));
  if (!fd) return fd;
  void* mapping = ftruncate(fd.get(), off_t(bytes)) == 0
                      ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0)
                      : MAP_FAILED;
  if (mapping == MAP_FAILED) return UniqueFd();
  // Children must not inherit the ring.
  madvise(mapping, bytes, MADV_DONTFORK);
  vz_mic_init(static_cast<MicRing*>(mapping));
  if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0) {
    munmap(mapping, bytes);
    return UniqueFd();
  }
  *ring = static_cast<MicRing*>(mapping);
  return fd;
}

}  // namespace

extern "C" {

int32_t vz_mic_connect(int32_t role, uint32_t timeout_ms, MicRing** out_ring, uint32_t* out_port) {
  return vz_mic_connect_to(VZ_MIC_SERVICE, role, timeout_ms, out_ring, out_port);
}

int32_t vz_mic_connect_to(const char* service, int32_t role, uint32_t timeout_ms, MicRing** out_ring,
                          uint32_t* out_port) {
  if (out_ring != nullptr) *out_ring = nullptr;
  if (out_port != nullptr) *out_port = 0;
  if (out_ring == nullptr) return kFailed;

  sockaddr_un addr;
  if (!socket_address(service, &addr)) return kNoBroker;
  const size_t bytes = vz_mic_bytes();
  // A writer sends its own ring: mapped writable here, then sealed, before its descriptor leaves.
  MicRing* own = nullptr;
  UniqueFd own_fd;
  if (role == VZ_MIC_ROLE_WRITER) {
    own_fd = make_writers_ring(bytes, &own);
    if (!own_fd) return kFailed;
  }
  ConnectHold hold;
  int32_t error = kFailed;
  UniqueFd conn = open_connection(addr, timeout_ms, &hold, &error);
  if (!conn) {
    if (own != nullptr) munmap(own, bytes);
    return error;
  }

  RingRequest request{};
  request.bits = VZ_MIC_REQUEST_BITS;
  request.size = sizeof request;
  request.id = VZ_MIC_REQUEST_ID;
  request.magic = VZ_MIC_MAGIC;
  request.version = VZ_MIC_HANDSHAKE_VERSION;
  request.role = uint32_t(role);
  const bool sent = vz_mic_send_message(conn.get(), &request, sizeof request, own_fd.get(), 0);
  const int send_error = errno;
  own_fd.reset();  // the mapping is all the writer keeps
  if (!sent) {
    if (own != nullptr) munmap(own, bytes);
    return (send_error == EPIPE || send_error == ECONNRESET || send_error == ECONNREFUSED) ? kNoBroker : kFailed;
  }

  // One byte more than a reply, so an over-long message shows as truncated.
  alignas(8) unsigned char buffer[sizeof(RingReply) + 1];
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * kMaxReceivedFds)];
  iovec iov{buffer, sizeof buffer};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(conn.get(), &msg, MSG_CMSG_CLOEXEC);
  hold.release();  // the broker has looked at whoever connected by the time it answers

  UniqueFd fds[kMaxReceivedFds];
  int nfds = 0;
  if (got >= 0) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < n && nfds < kMaxReceivedFds; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        fds[nfds++].reset(fd);
      }
    }
  }
  // The received descriptors and the connection close as this returns.
  auto fail = [&](int32_t code) {
    if (own != nullptr) munmap(own, bytes);
    return code;
  };
  if (got != ssize_t(sizeof(RingReply)) || (msg.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) != 0) return fail(kFailed);

  RingReply reply;
  std::memcpy(&reply, buffer, sizeof reply);
  if (!vz_mic_reply_well_formed(&reply)) return fail(kFailed);
  const bool carries_fd = nfds == 1 && reply.port_name == 1;
  const bool carries_none = nfds == 0 && reply.port_name == 0;
  if (!carries_fd && !carries_none) return fail(kFailed);
  if (reply.status != 0) return fail(kRefused);
  if (reply.region_size != bytes) return fail(kFailed);

  MicRing* ring = own;
  if (role == VZ_MIC_ROLE_WRITER) {
    // The broker took the writer's ring; it hands nothing back.
    if (!carries_none) return fail(kFailed);
    own = nullptr;
  } else {
    if (!carries_fd || !region_is_sealed_ring(fds[0].get(), bytes)) return fail(kFailed);
    void* mapping = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fds[0].get(), 0);
    fds[0].reset();
    if (mapping == MAP_FAILED) return fail(kFailed);
    // Children must not inherit the ring.
    madvise(mapping, bytes, MADV_DONTFORK);
    ring = static_cast<MicRing*>(mapping);
    if (!vz_mic_valid(ring)) {
      munmap(mapping, bytes);
      return fail(kFailed);
    }
  }

  *out_ring = ring;
  // The caller owns the connection from here, as its port (vz_mic_disconnect closes it).
  if (out_port != nullptr) *out_port = uint32_t(conn.release());
  return kConnected;
}

void vz_mic_set_connect_hooks(vz_mic_connect_hook connect_to, void (*release)(void* hold)) {
  connect_hook.store(connect_to);
  release_hook.store(release);
}

bool vz_mic_broker_alive(uint32_t port) {
  if (port == 0) return false;
  pollfd p{int(port), 0, 0};
  if (poll(&p, 1, 0) < 0) return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void vz_mic_disconnect(MicRing* ring, uint32_t port) {
  if (ring != nullptr) munmap(ring, vz_mic_bytes());
  if (port != 0) close(int(port));
}

}  // extern "C"
