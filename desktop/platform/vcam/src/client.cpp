#include "vz/vcam/client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "vz/core/paths.h"

namespace vz::vcam {

namespace {

VcamError closed_error() { return VcamError{0, "the camera closed the connection"}; }

VcamError system_error(const std::string& what, int error) { return VcamError{0, what + ": " + std::strerror(error)}; }

std::string status_text(std::int32_t status) {
  std::string text = std::to_string(status);
  const auto u = static_cast<std::uint32_t>(status);
  std::string four;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((u >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) return text;
    four += c;
  }
  return text + " '" + four + "'";
}

}  // namespace

std::expected<int, VcamError> make_sealed_memfd(const char* name, std::size_t size) {
  core::UniqueFd fd(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return std::unexpected(system_error("memfd_create", errno));
  if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0 ||
      fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    return std::unexpected(system_error("sealing a frame buffer", errno));
  }
  return fd.release();  // the caller's to close
}

// ---- Connection ----

namespace {

std::expected<std::filesystem::path, VcamError> socket_path_or_default(
    const std::optional<std::filesystem::path>& socket_path) {
  if (socket_path) return *socket_path;
  auto runtime = core::runtime_dir();
  if (!runtime) return std::unexpected(VcamError{0, runtime.error().detail});
  return *runtime / kSocketName;
}

}  // namespace

std::expected<Connection, VcamError> Connection::connect_as_feeder(
    const std::optional<std::filesystem::path>& socket_path) {
  auto path = socket_path_or_default(socket_path);
  if (!path) return std::unexpected(path.error());
  auto connected = core::connect_to_server(*path);
  if (!connected) return std::unexpected(VcamError{0, connected.error().detail});
  Connection connection(std::move(connected->socket));
  connection.helper_ = std::move(*connected);
  return connection;
}

std::expected<Connection, VcamError> Connection::connect(const std::optional<std::filesystem::path>& socket_path) {
  auto found = socket_path_or_default(socket_path);
  if (!found) return std::unexpected(found.error());
  auto fd = core::connect_seqpacket(*found);
  if (!fd) return std::unexpected(VcamError{0, fd.error().detail});
  return Connection(std::move(*fd));
}

std::expected<std::optional<std::vector<std::uint8_t>>, VcamError> Connection::read_packet(
    std::chrono::milliseconds wait) {
  pollfd p{fd_.get(), POLLIN, 0};
  const int ready = poll(&p, 1, static_cast<int>(wait.count()));
  if (ready < 0) return std::unexpected(system_error("poll", errno));
  if (ready == 0) return std::optional<std::vector<std::uint8_t>>{};
  std::vector<std::uint8_t> packet(kMaxMessageSize);
  const ssize_t n = recv(fd_.get(), packet.data(), packet.size(), MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return std::optional<std::vector<std::uint8_t>>{};
    closed_ = true;
    return std::unexpected(system_error("receiving from the camera", errno));
  }
  if (n == 0) {
    closed_ = true;
    return std::unexpected(closed_error());
  }
  packet.resize(static_cast<std::size_t>(n));
  const std::optional<Header> header = read_header(packet.data(), packet.size());
  if (!header) {
    closed_ = true;  // the stream can't be trusted after a packet it can't read
    return std::unexpected(VcamError{0, "malformed message from the camera"});
  }
  if (header->serial == 0) {
    MessageReader body(packet.data() + kHeaderSize, packet.size() - kHeaderSize);
    Event event;
    event.type = header->type;
    if (header->type == kReleaseEvent) {
      event.buffer_id = body.u32().value_or(0);
    } else if (header->type == kScheduledEvent) {
      event.sequence = body.u64().value_or(0);
      event.host_ns = body.u64().value_or(0);
    }
    events_.push_back(event);
    return std::optional<std::vector<std::uint8_t>>{};
  }
  return std::optional<std::vector<std::uint8_t>>{std::move(packet)};
}

std::expected<std::vector<std::uint8_t>, VcamError> Connection::request(std::vector<std::uint8_t> message,
                                                                        int pass_fd) {
  if (!fd_) return std::unexpected(VcamError{0, "not connected"});
  const std::uint32_t serial = message[8] | message[9] << 8 | message[10] << 16 | message[11] << 24;
  iovec io{message.data(), message.size()};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (pass_fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cm), &pass_fd, sizeof(int));
  }
  if (closed_) return std::unexpected(closed_error());
  if (sendmsg(fd_.get(), &msg, MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) {
    const int error = errno;
    if (error != EAGAIN && error != EINTR && error != ENOBUFS) closed_ = true;
    return std::unexpected(system_error("sending to the camera", error));
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(VcamError{0, "the camera did not answer in time"});
    auto packet = read_packet(left);
    if (!packet) return std::unexpected(packet.error());
    if (!*packet) continue;
    std::vector<std::uint8_t>& reply = **packet;
    const Header header = *read_header(reply.data(), reply.size());
    if (header.serial != serial) continue;  // a late answer to an earlier request that timed out
    helper_.release();                      // the camera looked at whoever connected before it answered
    MessageReader body(reply.data() + kHeaderSize, reply.size() - kHeaderSize);
    const std::optional<std::int32_t> status = body.i32();
    if (!status) return std::unexpected(VcamError{0, "reply without a status"});
    if (*status != kOk) return std::unexpected(VcamError{*status, "the camera answered " + status_text(*status)});
    return std::vector<std::uint8_t>(body.rest(), body.rest() + body.remaining());
  }
}

std::expected<std::vector<std::uint8_t>, VcamError> Connection::get_property(std::uint32_t object,
                                                                             std::uint32_t selector) {
  return request(MessageWriter(kGetProperty, next_serial_++, object).u32(selector).finish());
}

std::expected<std::uint32_t, VcamError> Connection::get_u32(std::uint32_t object, std::uint32_t selector) {
  auto value = get_property(object, selector);
  if (!value) return std::unexpected(value.error());
  if (value->size() != 4) return std::unexpected(VcamError{0, "property is not 4 bytes"});
  return *MessageReader(value->data(), value->size()).u32();
}

std::expected<std::int32_t, VcamError> Connection::get_i32(std::uint32_t object, std::uint32_t selector) {
  auto value = get_u32(object, selector);
  if (!value) return std::unexpected(value.error());
  return static_cast<std::int32_t>(*value);
}

std::expected<std::string, VcamError> Connection::get_string(std::uint32_t object, std::uint32_t selector) {
  auto value = get_property(object, selector);
  if (!value) return std::unexpected(value.error());
  return std::string(value->begin(), value->end());
}

std::expected<std::vector<std::uint32_t>, VcamError> Connection::get_u32_list(std::uint32_t object,
                                                                              std::uint32_t selector) {
  auto value = get_property(object, selector);
  if (!value) return std::unexpected(value.error());
  if (value->size() % 4 != 0) return std::unexpected(VcamError{0, "property is not a list"});
  std::vector<std::uint32_t> list;
  MessageReader reader(value->data(), value->size());
  while (auto item = reader.u32()) list.push_back(*item);
  return list;
}

std::expected<std::vector<StreamFormat>, VcamError> Connection::formats(std::uint32_t stream) {
  auto value = get_property(stream, kPropFormats);
  if (!value) return std::unexpected(value.error());
  if (value->size() % kFormatRecordSize != 0) return std::unexpected(VcamError{0, "malformed format list"});
  std::vector<StreamFormat> list;
  MessageReader reader(value->data(), value->size());
  while (reader.remaining() >= kFormatRecordSize) {
    StreamFormat f;
    f.pixel_format = *reader.u32();
    f.width = *reader.i32();
    f.height = *reader.i32();
    f.duration_value = *reader.i64();
    f.duration_timescale = *reader.i32();
    list.push_back(f);
  }
  return list;
}

std::expected<void, VcamError> Connection::set_property(std::uint32_t object, std::uint32_t selector,
                                                        std::span<const std::uint8_t> value) {
  auto reply = request(
      MessageWriter(kSetProperty, next_serial_++, object).u32(selector).bytes(value.data(), value.size()).finish());
  if (!reply) return std::unexpected(reply.error());
  return {};
}

std::expected<void, VcamError> Connection::set_i32(std::uint32_t object, std::uint32_t selector, std::int32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return set_property(object, selector, bytes);
}

std::expected<void, VcamError> Connection::start_stream(std::uint32_t stream) {
  auto reply = request(MessageWriter(kStartStream, next_serial_++, stream).finish());
  if (!reply) return std::unexpected(reply.error());
  return {};
}

std::expected<void, VcamError> Connection::stop_stream(std::uint32_t stream) {
  auto reply = request(MessageWriter(kStopStream, next_serial_++, stream).finish());
  if (!reply) return std::unexpected(reply.error());
  return {};
}

std::expected<void, VcamError> Connection::register_buffer(std::uint32_t id, int memfd, std::uint32_t pixel_format,
                                                           int width, int height, int stride0, int stride1,
                                                           std::uint32_t offset1) {
  auto reply = request(MessageWriter(kRegisterBuffer, next_serial_++, kSinkStreamObject)
                           .u32(id)
                           .u32(pixel_format)
                           .i32(width)
                           .i32(height)
                           .i32(stride0)
                           .i32(stride1)
                           .u32(offset1)
                           .finish(),
                       memfd);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

std::expected<void, VcamError> Connection::enqueue(std::uint32_t id, std::uint64_t pts_ns, std::uint64_t sequence) {
  auto reply =
      request(MessageWriter(kEnqueue, next_serial_++, kSinkStreamObject).u32(id).u64(pts_ns).u64(sequence).finish());
  if (!reply) return std::unexpected(reply.error());
  return {};
}

std::vector<Event> Connection::take_events(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Wait for the first event at most until the deadline, then take whatever else is waiting.
  while (fd_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_.get(), POLLIN, 0};
    const int timeout_ms = events_.empty() ? static_cast<int>(std::max<long long>(left.count(), 0)) : 0;
    if (poll(&p, 1, timeout_ms) <= 0) break;
    if (!read_packet(std::chrono::milliseconds(0))) break;  // closed: the events so far still count
  }
  std::vector<Event> list(events_.begin(), events_.end());
  events_.clear();
  return list;
}

// ---- SinkQueue ----

std::expected<SinkQueue, VcamError> SinkQueue::create(Connection& connection, int buffers, int width, int height) {
  auto queue = allocate(connection, buffers, width, height);
  if (!queue) return std::unexpected(queue.error());
  auto registered = queue->register_buffers();
  if (!registered) return std::unexpected(registered.error());
  return queue;
}

std::expected<SinkQueue, VcamError> SinkQueue::allocate(Connection& connection, int buffers, int width, int height) {
  if (buffers < 1 || buffers > static_cast<int>(kMaxSinkBuffers)) {
    return std::unexpected(VcamError{0, "a sink queue holds 1 to 16 buffers"});
  }
  if (width < 1 || height < 1 || width > 8192 || height > 8192) {
    return std::unexpected(VcamError{0, "frame size out of range"});
  }
  SinkQueue queue(connection, width, height);
  const std::size_t size = static_cast<std::size_t>(width) * height * 4;
  for (int i = 0; i < buffers; ++i) {
    auto made = make_sealed_memfd("vesmor-camera-frame", size);
    if (!made) return std::unexpected(made.error());
    core::UniqueFd fd(*made);
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) return std::unexpected(system_error("mapping a frame buffer", errno));
    queue.buffers_.push_back(Buffer{std::move(fd), static_cast<std::uint8_t*>(map), size, true});
  }
  return queue;
}

std::expected<void, VcamError> SinkQueue::register_buffers() {
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    auto registered = connection_->register_buffer(static_cast<std::uint32_t>(i), buffers_[i].fd.get(), code("BGRA"),
                                                   width_, height_, width_ * 4, 0, 0);
    if (!registered) return std::unexpected(registered.error());
  }
  return {};
}

SinkQueue::SinkQueue(SinkQueue&& other) noexcept
    : connection_(other.connection_),
      width_(other.width_),
      height_(other.height_),
      buffers_(std::move(other.buffers_)) {
  other.buffers_.clear();
}

SinkQueue::~SinkQueue() {
  for (Buffer& buffer : buffers_) {
    if (buffer.map != nullptr) munmap(buffer.map, buffer.size);
  }
}

void SinkQueue::collect(std::chrono::milliseconds wait) {
  for (const Event& event : connection_->take_events(wait)) {
    if (event.type == kReleaseEvent && event.buffer_id < buffers_.size()) buffers_[event.buffer_id].free = true;
  }
}

std::expected<SinkQueue::Slot, VcamError> SinkQueue::take() {
  collect();
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    if (!buffers_[i].free) continue;
    buffers_[i].free = false;
    return Slot{static_cast<std::uint32_t>(i), buffers_[i].map, width_, height_, width_ * 4};
  }
  return std::unexpected(VcamError{0, "no free sink buffer"});
}

std::expected<void, VcamError> SinkQueue::enqueue(const Slot& slot, std::uint64_t pts_ns, std::uint64_t sequence) {
  if (slot.id >= buffers_.size()) return std::unexpected(VcamError{0, "not a buffer of this queue"});
  auto sent = connection_->enqueue(slot.id, pts_ns, sequence);
  if (!sent) buffers_[slot.id].free = true;
  return sent;
}

int SinkQueue::free_count() const {
  int count = 0;
  for (const Buffer& buffer : buffers_) count += buffer.free ? 1 : 0;
  return count;
}

}  // namespace vz::vcam
