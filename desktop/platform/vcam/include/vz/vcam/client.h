#pragma once
// The app side of the virtual camera: a connection to "vesmor-camera" for device and stream
// queries, properties and starting and stopping the sink, and a sink queue that writes BGRA
// frames into shared buffers and enqueues them.
//
// Blocking calls with a time limit; errors are values. A Connection and its SinkQueue belong to
// one thread.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vz/core/server_connect.h"
#include "vz/core/unique_fd.h"
#include "vz/vcam/protocol.h"

namespace vz::vcam {

struct VcamError {
  std::int32_t status = 0;  // the camera's status code, or 0 when the failure is ours
  std::string detail;       // for the log
};

struct StreamFormat {
  std::uint32_t pixel_format = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t duration_value = 0;
  std::int32_t duration_timescale = 0;
};

// What the camera tells a sink client without being asked.
struct Event {
  std::uint32_t type = 0;  // kReleaseEvent or kScheduledEvent
  std::uint32_t buffer_id = 0;
  std::uint64_t sequence = 0;
  std::uint64_t host_ns = 0;
};

class Connection {
 public:
  // Connects to the socket in the runtime folder, or to `socket_path` when given.
  [[nodiscard]] static std::expected<Connection, VcamError> connect(
      const std::optional<std::filesystem::path>& socket_path = std::nullopt);
  // The same for the sink's feeder, which the camera checks when it accepts the connection: a
  // private process connects through the connect helper (core/server_connect.h), kept until the
  // camera's first answer.
  [[nodiscard]] static std::expected<Connection, VcamError> connect_as_feeder(
      const std::optional<std::filesystem::path>& socket_path = std::nullopt);

  Connection(Connection&& other) noexcept = default;
  Connection& operator=(Connection&& other) noexcept = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() = default;

  [[nodiscard]] std::expected<std::vector<std::uint8_t>, VcamError> get_property(std::uint32_t object,
                                                                                 std::uint32_t selector);
  [[nodiscard]] std::expected<std::uint32_t, VcamError> get_u32(std::uint32_t object, std::uint32_t selector);
  [[nodiscard]] std::expected<std::int32_t, VcamError> get_i32(std::uint32_t object, std::uint32_t selector);
  [[nodiscard]] std::expected<std::string, VcamError> get_string(std::uint32_t object, std::uint32_t selector);
  [[nodiscard]] std::expected<std::vector<std::uint32_t>, VcamError> get_u32_list(std::uint32_t object,
                                                                                  std::uint32_t selector);
  [[nodiscard]] std::expected<std::vector<StreamFormat>, VcamError> formats(std::uint32_t stream);
  [[nodiscard]] std::expected<void, VcamError> set_property(std::uint32_t object, std::uint32_t selector,
                                                            std::span<const std::uint8_t> value);
  [[nodiscard]] std::expected<void, VcamError> set_i32(std::uint32_t object, std::uint32_t selector,
                                                       std::int32_t value);
  [[nodiscard]] std::expected<void, VcamError> start_stream(std::uint32_t stream);
  [[nodiscard]] std::expected<void, VcamError> stop_stream(std::uint32_t stream);

  // Sends a sink buffer (a sealed memfd) once; the camera maps it read-only.
  [[nodiscard]] std::expected<void, VcamError> register_buffer(std::uint32_t id, int memfd, std::uint32_t pixel_format,
                                                               int width, int height, int stride0, int stride1,
                                                               std::uint32_t offset1);
  // Puts a registered buffer into the sink; fails at once when the sink is full or not started.
  [[nodiscard]] std::expected<void, VcamError> enqueue(std::uint32_t id, std::uint64_t pts_ns, std::uint64_t sequence);

  // Events that arrived so far, and any that arrive within `wait`.
  std::vector<Event> take_events(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

  // Every reply is awaited at most this long.
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  int fd() const { return fd_.get(); }
  // Whether the camera has gone: the socket closed or failed, so no request can succeed any more.
  // A camera that only answers late or refuses a request has not gone.
  bool closed() const { return closed_; }

 private:
  explicit Connection(core::UniqueFd fd) : fd_(std::move(fd)) {}
  std::expected<std::vector<std::uint8_t>, VcamError> request(std::vector<std::uint8_t> message, int pass_fd = -1);
  // Reads one packet within `wait`; replies go back to the caller, events to events_.
  std::expected<std::optional<std::vector<std::uint8_t>>, VcamError> read_packet(std::chrono::milliseconds wait);

  core::UniqueFd fd_;
  core::ServerConnection helper_;  // the connect helper, until the first answer
  std::uint32_t next_serial_ = 1;
  std::chrono::milliseconds timeout_{2000};
  std::deque<Event> events_;
  bool closed_ = false;
};

// A pool of sealed memfd BGRA buffers registered with the camera's sink, at most 16.
class SinkQueue {
 public:
  struct Slot {
    std::uint32_t id = 0;
    std::uint8_t* pixels = nullptr;  // BGRA, rows of stride bytes
    int width = 0;
    int height = 0;
    int stride = 0;
  };

  [[nodiscard]] static std::expected<SinkQueue, VcamError> create(Connection& connection, int buffers, int width,
                                                                  int height);
  // create() in its two steps: the shared buffers, then their registration with the sink.
  [[nodiscard]] static std::expected<SinkQueue, VcamError> allocate(Connection& connection, int buffers, int width,
                                                                    int height);
  [[nodiscard]] std::expected<void, VcamError> register_buffers();
  SinkQueue(SinkQueue&& other) noexcept;
  SinkQueue& operator=(SinkQueue&&) = delete;
  SinkQueue(const SinkQueue&) = delete;
  ~SinkQueue();

  // A free buffer to write; fails when every buffer is with the camera.
  [[nodiscard]] std::expected<Slot, VcamError> take();
  // Enqueues a written buffer; on failure it goes back to the pool.
  [[nodiscard]] std::expected<void, VcamError> enqueue(const Slot& slot, std::uint64_t pts_ns, std::uint64_t sequence);
  // Returns released buffers to the pool, waiting at most `wait` for one to come.
  void collect(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  int free_count() const;

 private:
  struct Buffer {
    core::UniqueFd fd;
    std::uint8_t* map = nullptr;
    std::size_t size = 0;
    bool free = true;
  };
  SinkQueue(Connection& connection, int width, int height) : connection_(&connection), width_(width), height_(height) {}

  Connection* connection_;
  int width_;
  int height_;
  std::vector<Buffer> buffers_;
};

// A sealed memfd of `size` bytes (shrink, grow and the seals themselves sealed), or an error.
[[nodiscard]] std::expected<int, VcamError> make_sealed_memfd(const char* name, std::size_t size);

}  // namespace vz::vcam
