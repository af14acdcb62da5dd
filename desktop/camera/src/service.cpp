#include "vz/camera/service.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <vector>

#include "vz/core/peer.h"
#include "vz/updater/install_layout.h"
#include "vz/vcam/client.h"
#include "vz/vcam/protocol.h"

namespace vz::camera {

namespace v = vz::vcam;

namespace {

constexpr std::size_t kMaxConnections = 32;
constexpr std::size_t kMaxQueuedMessages = 64;
constexpr int kMaxSide = 8192;

// How long a program listening on our socket path has to answer as a camera.
constexpr std::chrono::milliseconds kHolderAnswerWait{2000};

std::string errno_text(int error) { return std::strerror(error); }

// The process listening on the far end of a connected socket, for the log: its id and name.
std::string listener_of(int fd) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid <= 0) return "an unknown process";
  std::ifstream comm("/proc/" + std::to_string(peer.pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return "process " + std::to_string(peer.pid) + (name.empty() ? std::string() : " (" + name + ")") + " of uid " +
         std::to_string(peer.uid);
}

// A sink buffer mapped read-only for as long as a frame or the registration holds it.
class MappedImage final : public SinkImage {
 public:
  MappedImage(void* map, std::size_t size, ImageView view) : map_(map), size_(size), view_(view) {}
  ~MappedImage() override { munmap(map_, size_); }
  const ImageView& image() const override { return view_; }

 private:
  void* map_;
  std::size_t size_;
  ImageView view_;
};

}  // namespace

std::expected<int, SocketError> open_service_socket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) {
    return std::unexpected(SocketError{SocketProblem::kFailed, "socket path too long: " + path.string()});
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);

  std::error_code exists_error;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, exists_error))) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && !S_ISSOCK(info.st_mode)) {
      return std::unexpected(SocketError{SocketProblem::kFailed, path.string() + " exists and is not a socket"});
    }
    if (auto holder = v::Connection::connect(path)) {
      // Something listens: a camera answers its name at once; anything else keeps the path from us.
      holder->set_timeout(kHolderAnswerWait);
      const auto name = holder->get_string(v::kSystemObject, v::kPropName);
      if (name && *name == kCameraName) {
        return std::unexpected(SocketError{SocketProblem::kAnotherCopyRuns, path.string()});
      }
      return std::unexpected(SocketError{SocketProblem::kFailed, path.string() + " is held by " +
                                                                     listener_of(holder->fd()) +
                                                                     ", which does not answer as the camera"});
    }
    unlink(path.c_str());  // stale: nobody listens
  }

  core::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(SocketError{SocketProblem::kFailed, "socket: " + errno_text(errno)});
  // Before listen(): a connection takes the option when it is made, and a feeder may connect as
  // soon as the socket exists, long before the service runs.
  if (!core::pass_credentials(fd.get())) {
    return std::unexpected(SocketError{SocketProblem::kFailed, "SO_PASSCRED: " + errno_text(errno)});
  }
  // The socket file is made with mode 0600 from the start.
  const mode_t old_mask = umask(0177);
  const int bound = bind(fd.get(), raw, sizeof(address));
  const int bind_error = errno;
  umask(old_mask);
  if (bound != 0) {
    return std::unexpected(SocketError{SocketProblem::kFailed, path.string() + ": " + errno_text(bind_error)});
  }
  if (listen(fd.get(), 16) != 0) {
    const int error = errno;
    fd.reset();
    unlink(path.c_str());
    return std::unexpected(SocketError{SocketProblem::kFailed, "listen: " + errno_text(error)});
  }
  return fd.release();  // the caller's now, and CameraService's once it is handed over
}

// One client of the socket; as a sink client it receives releases and scheduled-output notices.
class CameraService::Connection final : public SinkClient {
 public:
  Connection(CameraService& service, core::UniqueFd fd, updater::PeerAtAccept peer)
      : service_(service), fd_(std::move(fd)), peer_(std::move(peer)) {}

  int fd() const { return fd_.get(); }

  void release(std::uint32_t buffer_id) override {
    send(v::MessageWriter(v::kReleaseEvent, 0, v::kSinkStreamObject).u32(buffer_id).finish());
  }
  void scheduled_output(std::uint64_t sequence, std::uint64_t host_ns) override {
    send(v::MessageWriter(v::kScheduledEvent, 0, v::kSinkStreamObject).u64(sequence).u64(host_ns).finish());
  }

  // Reads and answers what has arrived. False: the connection must close.
  bool on_readable() {
    for (int round = 0; round < 64 && !broken_; ++round) {
      std::uint8_t packet[v::kMaxMessageSize + 1];
      iovec io{packet, sizeof(packet)};
      alignas(cmsghdr) char control[core::control_space(4)];
      msghdr msg{};
      msg.msg_iov = &io;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      const ssize_t n = recvmsg(fd_.get(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      if (n == 0) return false;  // the client went away
      // Whatever descriptors came are closed once the message is handled.
      std::vector<core::UniqueFd> fds;
      for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
          const std::size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
          for (std::size_t i = 0; i < count; ++i) {
            int passed = -1;
            std::memcpy(&passed, CMSG_DATA(cm) + i * sizeof(int), sizeof(int));
            fds.emplace_back(passed);
          }
        }
      }
      const bool truncated = (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
      const bool ok = !truncated && handle(packet, static_cast<std::size_t>(n), fds, core::sender_of(msg));
      if (!ok) return false;
    }
    return !broken_;
  }

  // Sends what is queued. False: the connection must close.
  bool on_writable() {
    while (!outgoing_.empty()) {
      const std::vector<std::uint8_t>& message = outgoing_.front();
      const ssize_t n = ::send(fd_.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return false;
      }
      outgoing_.pop_front();
    }
    service_.loop_.modify(fd_.get(), outgoing_.empty() ? EPOLLIN : (EPOLLIN | EPOLLOUT));
    return true;
  }

  bool broken() const { return broken_; }

 private:
  void send(std::vector<std::uint8_t> message) {
    if (broken_) return;
    if (outgoing_.empty()) {
      const ssize_t n = ::send(fd_.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) return;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        mark_broken();
        return;
      }
    }
    // A client that stops reading its replies is dropped once its backlog is full.
    if (outgoing_.size() >= kMaxQueuedMessages) {
      mark_broken();
      return;
    }
    outgoing_.push_back(std::move(message));
    service_.loop_.modify(fd_.get(), EPOLLIN | EPOLLOUT);
  }

  void mark_broken() {
    if (broken_) return;
    broken_ = true;
    Connection* self = this;
    CameraService& service = service_;
    service_.loop_.defer([&service, self] { service.close_connection(self); });
  }

  void reply(const v::Header& request, std::int32_t status, const std::vector<std::uint8_t>& value = {}) {
    v::MessageWriter writer(request.type, request.serial, request.object);
    writer.i32(status);
    if (!value.empty()) writer.bytes(value.data(), value.size());
    send(writer.finish());
  }

  Stream* stream_of(std::uint32_t object) {
    if (object == v::kSourceStreamObject) return &service_.device_.source();
    if (object == v::kSinkStreamObject) return &service_.device_.sink();
    return nullptr;
  }

  // False for a malformed message.
  bool handle(const std::uint8_t* data, std::size_t size, const std::vector<core::UniqueFd>& fds,
              const std::optional<core::Sender>& sender) {
    const std::optional<v::Header> header = v::read_header(data, size);
    if (!header || header->serial == 0) return false;
    v::MessageReader body(data + v::kHeaderSize, size - v::kHeaderSize);
    if (header->type != v::kRegisterBuffer && !fds.empty()) return false;
    switch (header->type) {
      case v::kGetProperty: {
        const auto selector = body.u32();
        if (!selector || body.remaining() != 0) return false;
        get_property(*header, *selector);
        return true;
      }
      case v::kSetProperty: {
        const auto selector = body.u32();
        if (!selector) return false;
        set_property(*header, *selector, body);
        return true;
      }
      case v::kStartStream:
      case v::kStopStream:
        if (body.remaining() != 0) return false;
        start_or_stop(*header, sender);
        return true;
      case v::kRegisterBuffer:
        if (body.remaining() != 28 || fds.size() != 1) return false;
        register_buffer(*header, body, fds[0].get());
        return true;
      case v::kEnqueue:
        if (body.remaining() != 20) return false;
        enqueue(*header, body);
        return true;
      default: return false;
    }
  }

  static std::vector<std::uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }
  static std::vector<std::uint8_t> u32s(std::initializer_list<std::uint32_t> values) {
    v::MessageWriter w(0, 0, 0);
    for (std::uint32_t value : values) w.u32(value);
    std::vector<std::uint8_t> all = w.finish();
    return {all.begin() + v::kHeaderSize, all.end()};
  }

  void get_property(const v::Header& request, std::uint32_t selector) {
    Device& device = service_.device_;
    if (request.object == v::kSystemObject) {
      if (selector == v::kPropDevices) return reply(request, v::kOk, u32s({v::kDeviceObject}));
      if (selector == v::kPropName) return reply(request, v::kOk, text(kCameraName));
      if (selector == v::kPropManufacturer) return reply(request, v::kOk, text(kManufacturer));
      if (selector == v::kPropAvailable) return reply(request, v::kOk, u32s({v::kPropName, v::kPropManufacturer}));
      // Any other provider property: answered, with no value (an empty properties record).
      return reply(request, v::kOk);
    }
    if (request.object == v::kDeviceObject) {
      if (selector == v::kPropName) return reply(request, v::kOk, text(device.name()));
      if (selector == v::kPropModel) return reply(request, v::kOk, text(device.model()));
      if (selector == v::kPropUid) return reply(request, v::kOk, text(device.id()));
      if (selector == v::kPropTransport) return reply(request, v::kOk, u32s({Device::kTransportVirtual}));
      if (selector == v::kPropStreams) {
        return reply(request, v::kOk, u32s({v::kSourceStreamObject, v::kSinkStreamObject}));
      }
      if (selector == v::kPropRunningSomewhere) {
        return reply(request, v::kOk, u32s({device.running_somewhere() ? 1u : 0u}));
      }
      if (selector == v::kPropAvailable) return reply(request, v::kOk, u32s({v::kPropTransport, v::kPropModel}));
      return reply(request, v::kUnknown);
    }
    Stream* stream = stream_of(request.object);
    if (stream == nullptr) return reply(request, v::kUnknown);
    using P = Stream::Property;
    if (selector == v::kPropName) return reply(request, v::kOk, text(stream->name()));
    if (selector == v::kPropUid) return reply(request, v::kOk, text(stream->id()));
    // Seen from the client, the source is an input (1) and the sink an output (0).
    if (selector == v::kPropDirection) {
      return reply(request, v::kOk, u32s({stream->direction() == Direction::kSource ? 1u : 0u}));
    }
    if (selector == v::kPropFormats) {
      v::MessageWriter w(0, 0, 0);
      for (const CameraFormat& f : stream->formats()) {
        w.u32(f.pixelFormat).i32(f.width).i32(f.height).i64(kFrameDuration.value).i32(kFrameDuration.timescale);
      }
      std::vector<std::uint8_t> all = w.finish();
      return reply(request, v::kOk, {all.begin() + v::kHeaderSize, all.end()});
    }
    if (selector == v::kPropAvailable) {
      std::vector<std::uint32_t> list;
      for (P p : stream->available_properties()) {
        switch (p) {
          case P::kActiveFormatIndex: list.push_back(v::kPropActiveFormat); break;
          case P::kFrameDuration: list.push_back(v::kPropFrameDuration); break;
          case P::kSinkBufferQueueSize: list.push_back(v::kPropSinkQueueSize); break;
          case P::kSinkBuffersRequiredForStartup: list.push_back(v::kPropSinkBuffersForStart); break;
          case P::kSinkBufferUnderrunCount: list.push_back(v::kPropSinkUnderrunCount); break;
          case P::kSinkEndOfData: list.push_back(v::kPropSinkEndOfData); break;
        }
      }
      v::MessageWriter w(0, 0, 0);
      for (std::uint32_t s : list) w.u32(s);
      std::vector<std::uint8_t> all = w.finish();
      return reply(request, v::kOk, {all.begin() + v::kHeaderSize, all.end()});
    }
    const bool sink = stream->direction() == Direction::kSink;
    if (selector == v::kPropActiveFormat) {
      const Stream::Properties p = stream->stream_properties({P::kActiveFormatIndex});
      return reply(request, v::kOk, u32s({static_cast<std::uint32_t>(*p.active_format_index)}));
    }
    if (selector == v::kPropFrameDuration) {
      v::MessageWriter w(0, 0, 0);
      w.i64(kFrameDuration.value).i32(kFrameDuration.timescale);
      std::vector<std::uint8_t> all = w.finish();
      return reply(request, v::kOk, {all.begin() + v::kHeaderSize, all.end()});
    }
    if (sink && selector == v::kPropSinkQueueSize) {
      return reply(request, v::kOk,
                   u32s({static_cast<std::uint32_t>(
                       *stream->stream_properties({P::kSinkBufferQueueSize}).sink_buffer_queue_size)}));
    }
    if (sink && selector == v::kPropSinkBuffersForStart) {
      return reply(
          request, v::kOk,
          u32s({static_cast<std::uint32_t>(
              *stream->stream_properties({P::kSinkBuffersRequiredForStartup}).sink_buffers_required_for_startup)}));
    }
    reply(request, v::kUnknown);  // the underrun count and end of data are listed but never valued
  }

  void set_property(const v::Header& request, std::uint32_t selector, v::MessageReader& value) {
    Stream* stream = stream_of(request.object);
    if (stream == nullptr || selector != v::kPropActiveFormat) {
      // Provider and device properties, and other stream properties: ignored, success.
      const bool known = request.object == v::kSystemObject || request.object == v::kDeviceObject || stream;
      return reply(request, known ? v::kOk : v::kUnknown);
    }
    const auto index = value.i32();
    if (!index || value.remaining() != 0) return reply(request, v::kNope);
    // The source's format is the call program's choice, made through PipeWire.
    if (stream->direction() == Direction::kSource) return reply(request, v::kNope);
    Stream::Properties values;
    values.active_format_index = *index;
    const std::expected<void, int> result = stream->set_stream_properties(values);
    reply(request, result ? v::kOk : result.error());
  }

  void start_or_stop(const v::Header& request, const std::optional<core::Sender>& sender) {
    Stream* stream = stream_of(request.object);
    if (stream == nullptr) return reply(request, v::kUnknown);
    if (stream->direction() == Direction::kSource) return reply(request, v::kNope);
    Device& device = service_.device_;
    if (request.type == v::kStopStream) {
      // A client stops only its own start; another feeder that started may feed on.
      stream->stop_client(this);
      return reply(request, v::kOk);
    }
    // The process that sent this request must run the allowed feeder, and so must the one that
    // connected when its connection was accepted; the same process must not have changed its
    // program since.
    const bool allowed = sender && sender->uid == service_.policy_.uid &&
                         updater::request_from_installed_app(peer_, sender->pid, service_.policy_.allowed_feeder);
    if (!allowed) {
      if (!refusal_logged_) {
        refusal_logged_ = true;
        service_.log_("refused a sink client (pid " + std::to_string(sender ? sender->pid : 0) +
                      "): not the allowed feeder");
      }
      stream->authorized_to_start_stream(this, false);
      return reply(request, v::kNope);
    }
    stream->authorized_to_start_stream(this, true);
    stream->start_stream();
    reply(request, device.sink_running() ? v::kOk : v::kNope);
  }

  void register_buffer(const v::Header& request, v::MessageReader& body, int fd) {
    const std::uint32_t id = *body.u32();
    const std::uint32_t pixel_format = *body.u32();
    const std::int32_t width = *body.i32();
    const std::int32_t height = *body.i32();
    const std::int32_t stride0 = *body.i32();
    const std::int32_t stride1 = *body.i32();
    const std::uint32_t offset1 = *body.u32();
    if (request.object != v::kSinkStreamObject) return reply(request, v::kUnknown);
    if (buffers_.size() >= v::kMaxSinkBuffers || buffers_.contains(id)) return reply(request, v::kNope);
    const bool nv12 = pixel_format == kPixel420v;
    if (pixel_format != kPixelBGRA && !nv12) return reply(request, v::kNope);
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return reply(request, v::kNope);
    if (nv12 && (width % 2 != 0 || height % 2 != 0)) return reply(request, v::kNope);
    const std::int64_t row0 = nv12 ? width : static_cast<std::int64_t>(width) * 4;
    if (stride0 < row0 || stride0 > 4 * kMaxSide * 2) return reply(request, v::kNope);
    std::int64_t needed = static_cast<std::int64_t>(stride0) * height;
    if (nv12) {
      if (stride1 < width || stride1 > 4 * kMaxSide * 2 || offset1 < needed) return reply(request, v::kNope);
      needed = static_cast<std::int64_t>(offset1) + static_cast<std::int64_t>(stride1) * (height / 2);
    }
    // A client that could shrink the file under our mapping would kill the camera with SIGBUS.
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || (seals & F_SEAL_GROW) == 0) return reply(request, v::kNope);
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size < needed) return reply(request, v::kNope);
    void* map = mmap(nullptr, static_cast<std::size_t>(needed), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return reply(request, v::kNope);
    ImageView view;
    view.pixel_format = pixel_format;
    view.width = width;
    view.height = height;
    view.planes[0] = static_cast<std::uint8_t*>(map);
    view.strides[0] = stride0;
    if (nv12) {
      view.planes[1] = static_cast<std::uint8_t*>(map) + offset1;
      view.strides[1] = stride1;
    }
    buffers_[id] = std::make_shared<MappedImage>(map, static_cast<std::size_t>(needed), view);
    reply(request, v::kOk);
  }

  void enqueue(const v::Header& request, v::MessageReader& body) {
    const std::uint32_t id = *body.u32();
    const std::uint64_t pts = *body.u64();
    const std::uint64_t sequence = *body.u64();
    auto found = buffers_.find(id);
    if (request.object != v::kSinkStreamObject || found == buffers_.end()) return reply(request, v::kUnknown);
    Device& device = service_.device_;
    if (!device.sink_running() || device.sink().client() != this) return reply(request, v::kNope);
    const bool queued = device.enqueue_sink(this, SinkFrame{found->second, id, pts, sequence});
    reply(request, queued ? v::kOk : v::kFull);
  }

  CameraService& service_;
  core::UniqueFd fd_;
  updater::PeerAtAccept peer_;  // who connected, and the program it ran then
  bool broken_ = false;
  bool refusal_logged_ = false;
  std::deque<std::vector<std::uint8_t>> outgoing_;
  std::map<std::uint32_t, std::shared_ptr<const SinkImage>> buffers_;
};

CameraService::CameraService(EventLoop& loop, Device& device, PeerPolicy policy, LogSink log, int listen_fd)
    : loop_(loop), device_(device), policy_(std::move(policy)), log_(std::move(log)), listen_fd_(listen_fd) {
  // Every request carries its sender's credentials: connections made from now on take the option
  // from the listening socket, and each accepted one gets it too (see accept_all).
  core::pass_credentials(listen_fd_.get());
  loop_.add(listen_fd_.get(), EPOLLIN, [this](std::uint32_t) { accept_all(); });
}

CameraService::~CameraService() {
  for (auto& [raw, connection] : connections_) {
    device_.drop_client(raw);
    loop_.remove(connection->fd());
  }
  connections_.clear();
  loop_.remove(listen_fd_.get());
}

void CameraService::accept_all() {
  while (true) {
    core::UniqueFd fd(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) return;  // EAGAIN, or a client that left before we took it
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != policy_.uid) {
      log_("refused a connection from uid " + std::to_string(peer.uid));
      continue;
    }
    if (connections_.size() >= kMaxConnections) {
      log_("too many clients; refused a connection");
      continue;
    }
    // A connection made before the listening socket had the option would carry no sender.
    if (!core::pass_credentials(fd.get())) {
      log_("refused a connection: SO_PASSCRED: " + errno_text(errno));
      continue;
    }
    const int socket_fd = fd.get();
    auto connection = std::make_unique<Connection>(*this, std::move(fd), updater::peer_at_accept(peer.pid));
    Connection* raw = connection.get();
    connections_[raw] = std::move(connection);
    loop_.add(socket_fd, EPOLLIN, [this, raw](std::uint32_t events) {
      if (!connections_.contains(raw) || raw->broken()) return;
      bool keep = true;
      if (events & EPOLLOUT) keep = raw->on_writable();
      if (keep && (events & EPOLLIN)) keep = raw->on_readable();
      if (keep && (events & (EPOLLHUP | EPOLLERR)) && !(events & EPOLLIN)) keep = false;
      if (!keep) close_connection(raw);
    });
  }
}

void CameraService::close_connection(Connection* connection) {
  auto found = connections_.find(connection);
  if (found == connections_.end()) return;
  // A client that goes away counts as stopping the sink it started.
  device_.drop_client(connection);
  loop_.remove(connection->fd());
  // Destroy after this round: the handler that called us may still be on the stack.
  std::shared_ptr<Connection> doomed(found->second.release());
  connections_.erase(found);
  loop_.defer([doomed] {});
}

}  // namespace vz::camera
