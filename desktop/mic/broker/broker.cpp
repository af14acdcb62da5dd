// One thread, one poll loop. Every connection sends one request, gets one reply, and then stays
// open without traffic: its hang-up is how the broker's clients learn that the broker went away
// (or that their ring was replaced), and how the broker forgets them. Nothing a client does may
// stall the loop: sockets are non-blocking, a request must arrive within a deadline, and
// connections still waiting for their request are capped.
//
// Only the allowed writer may ever write the ring, and no descriptor of a ring that could still be
// mapped writable ever leaves or stays in the broker. The writer brings its ring: it makes the
// memory, maps it, and seals it (no growing or shrinking, no new writable mapping, no further
// seals) before it sends it with its request; its own mapping stays writable. The broker takes a
// writer's ring only so sealed, hands readers a read-only reopen of it, and moves readers of the
// ring it replaces by hanging them up. Its first ring, made here for readers before any writer
// came, is sealed the same way before any descriptor of it exists outside. The broker is not
// dumpable, so the same account cannot reach its descriptors through /proc either.
//
// One writer is heard at a time: the one that came last. The broker keeps the ring of every writer
// still connected (two copies of the program in two sessions of one account), so that when the
// heard one leaves, readers move to the ring of the latest writer still there, which has kept
// writing it all along.
#include "broker.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "vz/core/crash_trace.h"
#include "vz/core/paths.h"
#include "vz/core/peer.h"
#include "vz/core/private_process.h"
#include "vz/core/unique_fd.h"
#include "vz/mic/handshake.h"
#include "vz/mic/ring.h"
#include "vz/updater/install_layout.h"

namespace vz::mic {
namespace {

using vz::core::UniqueFd;

constexpr const char* kLogIdent = "com.vesmor.desktop.mic";
constexpr int kRequestDeadlineMs = 1000;
constexpr int kReplyTimeoutMs = 100;
constexpr size_t kMaxWaiting = 256;       // connections that have not sent their request yet
constexpr size_t kMaxConnections = 4096;  // answered ones included
constexpr size_t kReceiveBytes = 156;     // more than a request, so a longer one shows as such
constexpr int kMaxFdsPerRequest = 16;

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Ring {
  UniqueFd read_only;  // an O_RDONLY reopen of the sealed memory, for readers
  size_t bytes = 0;
  uint64_t serial = 0;  // 1 for the first ring, +1 for each writer's
};

struct Connection {
  UniqueFd fd;
  pid_t pid = 0;
  uid_t uid = 0;
  vz::updater::PeerAtAccept peer;  // the connecting process and the program it ran when accepted
  bool answered = false;
  int64_t deadline_ms = 0;  // for a connection still waiting for its request
  uint64_t reader_of = 0;   // the serial of the ring this connection was given to read; 0: none
  Ring brought;             // a writer's: the ring it brought, kept while it stays connected
  pid_t writer_pid = 0;     // a writer's: the process that sent the request (the app, not its helper)
};

// What every ring is sealed with before readers get it.
constexpr int kRingSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL;

// The listening socket handed over by socket activation (LISTEN_PID / LISTEN_FDS, first at fd 3).
// Returns the count of descriptors passed to this process, as sd_listen_fds would.
int activated_sockets() {
  const char* pid_text = getenv("LISTEN_PID");
  const char* fds_text = getenv("LISTEN_FDS");
  if (pid_text == nullptr || fds_text == nullptr) return 0;
  char* end = nullptr;
  const long pid = strtol(pid_text, &end, 10);
  if (*end != '\0' || pid != long(getpid())) return 0;
  const long n = strtol(fds_text, &end, 10);
  if (*end != '\0' || n < 0 || n > 64) return -EINVAL;
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  return int(n);
}

bool is_listening_seqpacket(int fd) {
  int type = 0, listening = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET) return false;
  len = sizeof listening;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening != 0;
}

// Test mode: a socket of our own at $XDG_RUNTIME_DIR/name. A socket file left by a broker that
// died is replaced; a live one means the name is taken.
UniqueFd listen_on_test_name(const char* name) {
  const auto dir = vz::core::runtime_dir();
  if (!dir || name[0] == '\0' || strchr(name, '/') != nullptr || strcmp(name, "..") == 0 || strcmp(name, ".") == 0)
    return UniqueFd();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const int n = snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", dir->c_str(), name);
  if (n <= 0 || size_t(n) >= sizeof addr.sun_path) return UniqueFd();
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  struct stat st {};
  if (lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) {
    const UniqueFd probe(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    const bool live = probe && connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (live) return UniqueFd();
    unlink(addr.sun_path);
  }
  const mode_t old_mask = umask(0077);
  const bool bound = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  umask(old_mask);
  // The option before listen(): a connection takes it when it is made.
  if (!bound || !vz::core::pass_credentials(fd.get()) || listen(fd.get(), SOMAXCONN) != 0) return UniqueFd();
  return fd;
}

// A read-only reopen of sealed ring memory `fd`.
bool reopen_read_only(int fd, Ring* ring) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  ring->read_only.reset(open(path, O_RDONLY | O_CLOEXEC));
  return ring->read_only.valid();
}

// The first ring, for readers before any writer: initialised, then sealed, then reopened
// read-only; the writable descriptor is closed before anybody can ask.
bool make_first_ring(Ring* ring) {
  *ring = Ring{};
  ring->bytes = vz_mic_bytes();
  ring->serial = 1;
  const UniqueFd fd(memfd_create("vesmor-mic-ring", MFD_ALLOW_SEALING | MFD_CLOEXEC));
  if (!fd) return false;
  bool ok = ftruncate(fd.get(), off_t(ring->bytes)) == 0;
  void* map = ok ? mmap(nullptr, ring->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0) : MAP_FAILED;
  if (map != MAP_FAILED) {
    vz_mic_init(static_cast<MicRing*>(map));
    munmap(map, ring->bytes);  // the broker never touches the ring again
  }
  ok = map != MAP_FAILED && fcntl(fd.get(), F_ADD_SEALS, kRingSeals) == 0 && reopen_read_only(fd.get(), ring);
  if (!ok) ring->read_only.reset();
  return ok;
}

// A writer's ring `fd`: taken only as memory of exactly the ring's size, initialised as a ring,
// and carrying every seal, so that nobody can map it writable again, shrink it under a reader or
// grow it. The descriptor itself is closed; readers get a read-only reopen.
bool adopt_writers_ring(UniqueFd writers, uint64_t serial, Ring* ring) {
  const int fd = writers.get();
  *ring = Ring{};
  ring->bytes = vz_mic_bytes();
  ring->serial = serial;
  struct stat st {};
  const int seals = fcntl(fd, F_GET_SEALS);
  bool ok = seals >= 0 && (seals & kRingSeals) == kRingSeals && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            uint64_t(st.st_size) == ring->bytes;
  if (ok) {
    void* map = mmap(nullptr, ring->bytes, PROT_READ, MAP_SHARED, fd, 0);
    ok = map != MAP_FAILED && vz_mic_valid(static_cast<const MicRing*>(map));
    if (map != MAP_FAILED) munmap(map, ring->bytes);
  }
  ok = ok && reopen_read_only(fd, ring);
  if (!ok) ring->read_only.reset();
  return ok;
}

class Broker {
 public:
  Broker(UniqueFd listen_fd, Ring ring, std::string allowed_writer)
      : listen_fd_(std::move(listen_fd)),
        ring_(std::move(ring)),
        allowed_writer_(std::move(allowed_writer)),
        own_uid_(geteuid()) {}

  [[noreturn]] void run() {
    std::vector<pollfd> polls;
    for (;;) {
      polls.clear();
      const bool listening = !accept_paused_;
      if (listening) polls.push_back({listen_fd_.get(), POLLIN, 0});
      int timeout = -1;
      const int64_t now = now_ms();
      for (const Connection& c : connections_) {
        polls.push_back({c.fd.get(), POLLIN, 0});
        if (!c.answered) {
          const int64_t left = c.deadline_ms - now;
          const int wait = left <= 0 ? 0 : int(left);
          timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
      }
      const int ready = poll(polls.data(), polls.size(), timeout);
      if (ready < 0 && errno != EINTR) continue;

      // Connections first (their indices shift when some close), then the listener.
      const size_t offset = listening ? 1 : 0;
      std::vector<size_t> to_close;
      for (size_t i = 0; i < connections_.size(); ++i) {
        const short revents = ready > 0 ? polls[i + offset].revents : 0;
        Connection& c = connections_[i];
        if (c.answered) {
          if (revents != 0) to_close.push_back(i);  // hang-up, or talk after the reply
        } else if (revents & POLLIN) {
          if (!serve(c)) to_close.push_back(i);
        } else if (revents != 0 || now_ms() >= c.deadline_ms) {
          to_close.push_back(i);
        }
      }
      for (size_t k = to_close.size(); k-- > 0;) {
        connections_.erase(connections_.begin() + std::ptrdiff_t(to_close[k]));
        accept_paused_ = false;
      }
      if (!to_close.empty()) fall_back_to_a_staying_writer();
      // A writer served above may have replaced the ring under readers not yet looked at.
      std::erase_if(connections_, [this](const Connection& c) {
        if (!reads_an_old_ring(c)) return false;
        accept_paused_ = false;
        return true;
      });
      if (listening && ready > 0 && (polls[0].revents & POLLIN)) accept_new();
    }
  }

 private:
  size_t waiting() const {
    size_t n = 0;
    for (const Connection& c : connections_) n += c.answered ? 0 : 1;
    return n;
  }

  void accept_new() {
    for (int i = 0; i < 64; ++i) {
      UniqueFd fd(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) {
        if (errno == EMFILE || errno == ENFILE) accept_paused_ = !connections_.empty();
        return;
      }
      if (waiting() >= kMaxWaiting || connections_.size() >= kMaxConnections) continue;
      // A connection made before the listening socket had the option (one queued while systemd
      // held the socket, say) would carry no sender.
      ucred cred{};
      socklen_t len = sizeof cred;
      if (!vz::core::pass_credentials(fd.get()) || getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        continue;
      }
      Connection c;
      c.fd = std::move(fd);
      c.pid = cred.pid;
      c.uid = cred.uid;
      c.peer = vz::updater::peer_at_accept(cred.pid);
      c.deadline_ms = now_ms() + kRequestDeadlineMs;
      connections_.push_back(std::move(c));
    }
  }

  // Handles a readable waiting connection. False: close it (no reply, no log).
  bool serve(Connection& c) {
    alignas(8) unsigned char buffer[kReceiveBytes];
    alignas(cmsghdr) unsigned char control[vz::core::control_space(kMaxFdsPerRequest)];
    iovec iov{buffer, sizeof buffer};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(c.fd.get(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    // A writer's request carries its ring; every other descriptor is closed.
    std::vector<UniqueFd> passed;
    for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h != nullptr; h = CMSG_NXTHDR(&msg, h)) {
      if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
      const size_t n = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < n; ++i) {
        int fd;
        memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
        passed.emplace_back(fd);
      }
    }
    RingRequest request{};
    const bool readable = got == ssize_t(sizeof(RingRequest)) && (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    if (readable) memcpy(&request, buffer, sizeof request);
    UniqueFd writers_ring;
    if (readable && request.role == VZ_MIC_ROLE_WRITER && passed.size() == 1) writers_ring = std::move(passed[0]);
    passed.clear();
    if (!readable || !vz_mic_request_well_formed(&request)) return false;
    // The process that sent the request, which need not be the one that connected.
    const std::optional<vz::core::Sender> sender = vz::core::sender_of(msg);
    const pid_t pid = sender ? sender->pid : c.pid;
    const uid_t uid = sender ? sender->uid : c.uid;

    int give = -1;  // the descriptor the reply carries: a reader's
    bool given = false;
    Ring fresh;  // a writer's ring, once it is allowed and sealed
    if (request.version != VZ_MIC_HANDSHAKE_VERSION) {
      syslog(LOG_ERR, "broker: pid %d speaks version %u, this is %u", int(pid), request.version,
             VZ_MIC_HANDSHAKE_VERSION);
    } else if (request.role == VZ_MIC_ROLE_READER && c.uid == own_uid_) {
      give = ring_.read_only.get();
      given = true;
    } else if (request.role == VZ_MIC_ROLE_WRITER && writers_ring && writer_allowed(c, sender)) {
      given = adopt_writers_ring(std::move(writers_ring), ring_.serial + 1, &fresh);
      // The connection keeps its own descriptor of the ring for the time this writer isn't heard.
      if (given) c.brought.read_only.reset(fcntl(fresh.read_only.get(), F_DUPFD_CLOEXEC, 3));
      given = given && c.brought.read_only.valid();
    }
    writers_ring.reset();
    syslog(LOG_NOTICE, "broker: %s pid %d (uid %u): %s", request.role == VZ_MIC_ROLE_READER ? "reader" : "writer",
           int(pid), unsigned(uid), given ? "given the ring" : "refused");

    RingReply reply{};
    reply.bits = VZ_MIC_COMPLEX_BIT | (request.bits & 0x1Fu);
    reply.size = sizeof reply;
    reply.id = VZ_MIC_REPLY_ID;
    reply.descriptor_count = 1;
    reply.port_name = give >= 0 ? 1 : 0;
    reply.disposition = VZ_MIC_DISPOSITION_COPY_SEND;
    reply.descriptor_type = 0;
    reply.status = given ? 0 : VZ_MIC_REFUSED;
    reply.broker_version = VZ_MIC_HANDSHAKE_VERSION;
    reply.region_size = ring_.bytes;
    const int error = send_reply(c.fd.get(), reply, give);
    if (error != 0) {
      syslog(LOG_ERR, "broker: reply to pid %d: %d", int(pid), error);
      return false;
    }
    c.answered = true;
    if (given && fresh.read_only) {
      // The writer's ring is the one readers get from now on; mappings of the old one stay valid.
      c.brought.bytes = fresh.bytes;
      c.brought.serial = fresh.serial;
      c.writer_pid = pid;
      ring_ = std::move(fresh);
    } else if (give >= 0) {
      c.reader_of = ring_.serial;
    }
    return true;
  }

  // When the heard writer has left, the latest writer still connected is heard again (readers of
  // the left one's ring are hung up and come back for it). With no writer left the ring stays:
  // readers keep what they map, which reads as silence.
  void fall_back_to_a_staying_writer() {
    const Connection* latest = nullptr;
    for (const Connection& c : connections_) {
      if (!c.brought.read_only) continue;
      if (c.brought.serial == ring_.serial) return;  // the heard writer is still there
      if (latest == nullptr || c.brought.serial > latest->brought.serial) latest = &c;
    }
    if (latest == nullptr) return;
    Ring back;
    back.read_only.reset(fcntl(latest->brought.read_only.get(), F_DUPFD_CLOEXEC, 3));
    if (!back.read_only) return;  // out of descriptors: the next close tries again
    back.bytes = latest->brought.bytes;
    back.serial = latest->brought.serial;
    syslog(LOG_NOTICE, "broker: writer pid %d is heard again", int(latest->writer_pid));
    ring_ = std::move(back);
  }

  // Readers of a ring that was replaced learn it from their connection's hang-up.
  bool reads_an_old_ring(const Connection& c) const { return c.reader_of != 0 && c.reader_of != ring_.serial; }

  // Same account, for the connection and for the process that sent the request; that process runs
  // the allowed executable, the connecting one ran it when it was accepted, and a sender that is
  // the connecting process has not changed its program since. Any doubt refuses: no credentials,
  // a link that cannot be read, a deleted executable, a sender that is gone.
  bool writer_allowed(const Connection& c, const std::optional<vz::core::Sender>& sender) const {
    if (!sender || c.uid != own_uid_ || sender->uid != own_uid_) return false;
    return vz::updater::request_from_installed_app(c.peer, sender->pid, allowed_writer_);
  }

  // Sends the reply (with the descriptor, if any) within the reply time-out. Returns 0 or an errno.
  static int send_reply(int fd, const RingReply& reply, int give) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, kReplyTimeoutMs);
    if (ready == 0) return ETIMEDOUT;
    if (ready < 0) return errno;
    if (!vz_mic_send_message(fd, &reply, sizeof reply, give, MSG_DONTWAIT)) return errno != 0 ? errno : EIO;
    return 0;
  }

  UniqueFd listen_fd_;
  Ring ring_;
  std::string allowed_writer_;
  uid_t own_uid_;
  std::vector<Connection> connections_;
  bool accept_paused_ = false;
};

}  // namespace

int broker_main(int argc, char** argv, const char* allowed_writer) {
  // Before anything else: no other process of the account may read our memory or descriptors.
  if (!vz::core::keep_process_private()) return 1;
  openlog(kLogIdent, LOG_PID | LOG_PERROR, LOG_USER);
  const std::string crash_prefix = std::string(kLogIdent) + "[" + std::to_string(getpid()) + "]: broker: ";
  if (auto last_crash = vz::core::start_crash_trace(crash_prefix, "vesmor-mic-broker")) {
    syslog(LOG_ERR, "broker: %s", last_crash->c_str());
  }

  const char* test_name = nullptr;
  for (int i = 1; i < argc; i += 2) {
    const bool known = strcmp(argv[i], "--test") == 0 || strcmp(argv[i], "--writer") == 0;
    if (!known || i + 1 >= argc) {
      syslog(LOG_ERR, "broker: usage: vesmor-mic-broker [--test NAME] [--writer ABSOLUTE-PATH]");
      return 1;
    }
    if (strcmp(argv[i], "--test") == 0) {
      test_name = argv[i + 1];
    } else if (argv[i + 1][0] != '/') {
      syslog(LOG_ERR, "broker: the allowed writer must be an absolute path: %s", argv[i + 1]);
      return 1;
    } else {
      allowed_writer = argv[i + 1];
    }
  }

  UniqueFd listen_fd;
  if (test_name != nullptr) {
    listen_fd = listen_on_test_name(test_name);
    if (!listen_fd) return 1;
  } else {
    const int n = activated_sockets();
    if (n < 1 || !is_listening_seqpacket(3)) {
      syslog(LOG_ERR, "broker: sd_listen_fds(%s): %d (not started by systemd?)", VZ_MIC_SERVICE, n);
      return 1;
    }
    listen_fd.reset(3);
    fcntl(listen_fd.get(), F_SETFD, FD_CLOEXEC);
  }
  fcntl(listen_fd.get(), F_SETFL, fcntl(listen_fd.get(), F_GETFL) | O_NONBLOCK);
  // Every request carries its sender's credentials: connections made from now on take the option
  // from the listening socket, and each accepted one gets it too (see accept_new).
  if (!vz::core::pass_credentials(listen_fd.get())) return 1;

  // The first ring has no writer yet: sealed from the start, it reads as silence.
  Ring ring;
  if (!make_first_ring(&ring)) return 1;

  // The allowed writer is compared with the resolved path the kernel reports for a process.
  std::string writer = allowed_writer;
  if (char* resolved = realpath(allowed_writer, nullptr)) {
    writer = resolved;
    free(resolved);
  }
  syslog(LOG_NOTICE, "broker: up: %zu bytes, writers are %s", ring.bytes, writer.c_str());
  Broker(std::move(listen_fd), std::move(ring), writer).run();
}

}  // namespace vz::mic
