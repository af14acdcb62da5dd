// The virtual camera's sink over the socket of "vesmor-camera": the device lookup, the sink
// stream with its shared buffers, and the in-use question.
#include <algorithm>
#include <chrono>

#include "vz/core/log.h"
#include "vz/core/utf8_text.h"
#include "vz/engine/run.h"
#include "vz/engine/vcam_feeder.h"
#include "vz/vcam/client.h"

namespace vz::engine {

namespace {

using Clock = std::chrono::steady_clock;
namespace v = vz::vcam;

// Buffers the feeder writes into: one waits in the sink, others are with the camera or free.
constexpr int kSinkBuffers = 6;

uint64_t host_ns(Instant at) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " / ") + name;
  return text;
}

// A list property; any failure gives an empty list.
std::vector<uint32_t> object_list(v::Connection& connection, uint32_t object, uint32_t selector) {
  auto list = connection.get_u32_list(object, selector);
  return list ? *list : std::vector<uint32_t>{};
}

std::string not_installed(const std::vector<std::string>& names) { return joined(names) + " is not installed"; }

std::string status_text(const char* step, const v::VcamError& error) {
  if (error.status == 0) core::log_line(core::kEngineLog, std::string(step) + ": " + error.detail);
  return std::string(step) + ": " + std::to_string(error.status);
}

bool reads_running(const std::expected<std::vector<uint8_t>, v::VcamError>& running) {
  return running && running->size() == 4 &&
         std::any_of(running->begin(), running->end(), [](uint8_t b) { return b != 0; });
}

// The sink stream of one camera process: the connection, the shared buffers and the last picture.
class SocketSink final : public VcamSink {
 public:
  SocketSink(v::Connection connection, VcamIds ids) : connection_(std::move(connection)), ids_(ids) {}
  ~SocketSink() override {
    if (!connection_.closed()) (void)connection_.stop_stream(ids_.stream);
  }

  [[nodiscard]] std::expected<void, core::Error> start() {
    auto queue =
        v::SinkQueue::allocate(connection_, kSinkBuffers, static_cast<int>(kSinkWidth), static_cast<int>(kSinkHeight));
    if (!queue) return core::fail(status_text("CVPixelBufferPoolCreate", queue.error()));
    queue_.emplace(std::move(*queue));
    if (auto registered = queue_->register_buffers(); !registered) {
      return core::fail(status_text("CMIOStreamCopyBufferQueue", registered.error()));
    }
    if (auto running = connection_.start_stream(ids_.stream); !running) {
      return core::fail(status_text("CMIODeviceStartStream", running.error()));
    }
    return {};
  }
  v::Connection& connection() { return connection_; }

  SinkWrite write(const std::shared_ptr<const Frame>& picture) override {
    auto slot = queue_->take();
    if (!slot) return gone_or(SinkWrite::kDropped);
    write_bgra_rows(*picture, slot->pixels, static_cast<uint64_t>(slot->width), static_cast<uint64_t>(slot->height),
                    static_cast<uint64_t>(slot->stride));
    if (!queue_->enqueue(*slot, host_ns(Clock::now()), ++sequence_)) return gone_or(SinkWrite::kDropped);
    return SinkWrite::kShown;
  }

  // The camera counts only call programs reading it, not feeders, so the sink runs on while it
  // is asked: stopping it would hand it to another copy's feeder for the moment.
  std::optional<bool> in_use() override {
    auto running = connection_.get_property(ids_.device, v::kPropRunningSomewhere);
    if (connection_.closed()) return std::nullopt;
    return reads_running(running);
  }

 private:
  SinkWrite gone_or(SinkWrite result) const { return connection_.closed() ? SinkWrite::kGone : result; }

  v::Connection connection_;
  VcamIds ids_;
  std::optional<v::SinkQueue> queue_;  // after the connection: its buffers go before it closes
  uint64_t sequence_ = 0;
};

std::expected<std::unique_ptr<VcamSink>, VcamOpenError> open_vcam_sink(const VcamPlace& place,
                                                                       const std::vector<std::string>& names) {
  using Kind = VcamOpenError::Kind;
  std::optional<v::Connection> connection;
  std::expected<VcamIds, std::string> ids;
  {
    // The camera lets only the allowed feeder start the sink; it checks who connects when it
    // accepts the connection.
    auto connected = v::Connection::connect_as_feeder(place.socket);
    if (!connected) return std::unexpected(VcamOpenError{Kind::kAbsent, not_installed(names)});
    connection.emplace(std::move(*connected));
    ids = find_vcam_sink(*connection, names);
  }
  if (!ids) return std::unexpected(VcamOpenError{connection->closed() ? Kind::kAbsent : Kind::kRefused, ids.error()});
  auto sink = std::make_unique<SocketSink>(std::move(*connection), *ids);
  if (auto started = sink->start(); !started) {
    return std::unexpected(VcamOpenError{sink->connection().closed() ? Kind::kAbsent : Kind::kRefused,
                                         std::move(started.error().message)});
  }
  return sink;
}

}  // namespace

std::expected<VcamIds, std::string> find_vcam_sink(v::Connection& connection, const std::vector<std::string>& names) {
  std::optional<uint32_t> device;
  for (uint32_t candidate : object_list(connection, v::kSystemObject, v::kPropDevices)) {
    auto name = connection.get_string(candidate, v::kPropName);
    const std::string text = name ? core::lossy_utf8(*name) : std::string();
    if (std::any_of(names.begin(), names.end(),
                    [&](const std::string& n) { return equal_ignoring_ascii_case(text, n); })) {
      device = candidate;
      break;
    }
  }
  if (!device) return std::unexpected(not_installed(names));
  const std::vector<uint32_t> streams = object_list(connection, *device, v::kPropStreams);
  for (uint32_t stream : streams) {
    auto direction = connection.get_property(stream, v::kPropDirection);
    if (direction && direction->size() == 4 &&
        std::all_of(direction->begin(), direction->end(), [](uint8_t b) { return b == 0; })) {
      return VcamIds{*device, stream};
    }
  }
  std::string ids;
  for (uint32_t stream : streams) ids += (ids.empty() ? "" : ", ") + std::to_string(stream);
  return std::unexpected(joined(names) + ": no sink stream (streams [" + ids + "])");
}

std::expected<VcamIds, std::string> find_vcam_sink(const VcamPlace& place, const std::vector<std::string>& names) {
  auto connection = v::Connection::connect(place.socket);
  if (!connection) return std::unexpected(not_installed(names));
  return find_vcam_sink(*connection, names);
}

bool vcam_device_in_use(const VcamPlace& place, const std::vector<std::string>& names) {
  auto connection = v::Connection::connect(place.socket);
  if (!connection) return false;
  auto ids = find_vcam_sink(*connection, names);
  if (!ids) return false;
  return reads_running(connection->get_property(ids->device, v::kPropRunningSomewhere));
}

VcamNeighbour vcam_neighbour(VcamPlace place) {
  VcamNeighbour neighbour;
  const std::vector<std::string> names{std::string(kVcamName)};
  neighbour.find_vcam_sink = [place](const std::vector<std::string>& names) { return find_vcam_sink(place, names); };
  neighbour.open_sink = [place, names] { return open_vcam_sink(place, names); };
  neighbour.device_in_use = [place, names] { return vcam_device_in_use(place, names); };
  return neighbour;
}

}  // namespace vz::engine
