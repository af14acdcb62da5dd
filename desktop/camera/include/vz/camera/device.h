#pragma once
// The virtual camera's device, its two streams and the sink-to-source frame path.
//
// Everything here runs on one thread, the device queue (the camera's epoll thread in the
// process, the test's own thread in tests); nothing is locked. The clock, the two timers and the
// source output are injected, so tests tick the device by hand.
//
// Frames come in through the sink: its client registers buffers and enqueues them; the sink poll
// takes the newest waiting frame, and the frame is copied (same format) or converted (another
// format or size) into a buffer of the source output, which hands it to call programs. While the
// sink has been silent for more than half a second, a drawn placeholder goes out instead.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vz/camera/convert.h"
#include "vz/camera/formats.h"
#include "vz/camera/placeholder.h"
#include "vz/camera/repeated_line.h"

namespace vz::camera {

// A buffer of the source output, laid out in the format it was asked for.
struct OutputBuffer {
  ImageView image;
  std::uint64_t id = 0;  // the output's own handle
};

// Where source frames go: PipeWire in the process, a recording fake in tests.
class SourceOutput {
 public:
  virtual ~SourceOutput() = default;
  // A free buffer laid out as `format`, or a status: kStatusPoolThreshold when every buffer is
  // out with the consumer.
  virtual std::expected<OutputBuffer, int> dequeue(const CameraFormat& format) = 0;
  // Sends a filled buffer with its presentation time. An error status means it was not sent
  // (the buffer is back with the output either way).
  virtual std::expected<void, int> queue(const OutputBuffer& buffer, std::uint64_t pts_ns,
                                         std::uint64_t duration_ns) = 0;
  // Gives back a buffer that will not be sent.
  virtual void discard(const OutputBuffer& buffer) = 0;
};

// The sink's client as the device sees it: the connection that feeds frames.
class SinkClient {
 public:
  virtual ~SinkClient() = default;
  // The device no longer uses this buffer; the client may write it again.
  virtual void release(std::uint32_t buffer_id) = 0;
  // A frame of the client was taken from the sink at host time host_ns.
  virtual void scheduled_output(std::uint64_t sequence, std::uint64_t host_ns) = 0;
};

// A picture the client shares with the camera; the mapping lives as long as this object.
class SinkImage {
 public:
  virtual ~SinkImage() = default;
  virtual const ImageView& image() const = 0;
};

struct SinkFrame {
  std::shared_ptr<const SinkImage> image;
  std::uint32_t buffer_id = 0;
  std::uint64_t pts_ns = 0;  // the client's presentation time on the host clock
  std::uint64_t sequence = 0;
};

// The two strict repeating timers of the device. Starting a running timer restarts it; both
// first fire at once.
class DeviceTimers {
 public:
  virtual ~DeviceTimers() = default;
  virtual void set_sink_poll(bool running) = 0;         // every 1/180 s: Device::sink_tick
  virtual void set_placeholder_tick(bool running) = 0;  // every 1/30 s: Device::placeholder_tick
};

using Clock = std::function<std::uint64_t()>;
using LogSink = std::function<void(const std::string&)>;

class Device;

enum class Direction : int { kSource = 0, kSink = 1 };

// One stream of the device. The device owns both; a stream refers back to its device.
class Stream {
 public:
  Stream(std::string name, std::string id, Direction direction, Device& device);

  const std::string& name() const { return name_; }
  const std::string& id() const { return id_; }
  Direction direction() const { return direction_; }
  int active_index() const { return activeIndex_; }
  // Sink: the client that feeds it now.
  SinkClient* client() const { return client_; }

  // Property keys a stream answers; the sink lists four more.
  enum class Property {
    kActiveFormatIndex,
    kFrameDuration,
    kSinkBufferQueueSize,
    kSinkBuffersRequiredForStartup,
    kSinkBufferUnderrunCount,
    kSinkEndOfData,
  };
  struct Properties {
    std::optional<int> active_format_index;
    std::optional<MediaTime> frame_duration;
    std::optional<int> sink_buffer_queue_size;
    std::optional<int> sink_buffers_required_for_startup;
  };

  std::vector<CameraFormat> formats() const;
  std::vector<Property> available_properties() const;
  Properties stream_properties(const std::vector<Property>& asked) const;
  // Only the active format index is read; an index outside 0..3 fails with kStatusNope and
  // changes nothing. On the source the device follows the new index.
  std::expected<void, int> set_stream_properties(const Properties& values);
  // `allowed` is the peer check's verdict on the client. The sink remembers an allowed client.
  bool authorized_to_start_stream(SinkClient* client, bool allowed);
  // On the sink, several clients may start it (two copies of the app, each with its feeder); one
  // feeds at a time: of those started and not stopped, the one that first started last. A client
  // that starts again keeps its place, so an earlier one never takes the sink back from a later
  // one; when the one feeding stops or goes, the one before it feeds again at once.
  void start_stream();
  // The sink: stops the client that feeds it.
  void stop_stream();
  void stop_client(SinkClient* client);
  // A client that went away: as if it stopped the sink it started.
  void forget_client(SinkClient* client);

 private:
  std::string name_;
  std::string id_;
  Direction direction_;
  Device& device_;
  // Hands the sink to the client whose turn it is, or stops it when none is left.
  void feed_next();

  int activeIndex_ = 0;
  SinkClient* client_ = nullptr;
  SinkClient* authorized_ = nullptr;
  // Sink: every client that started it, with the order of its first start; and those started now.
  std::map<SinkClient*, std::uint64_t> first_starts_;
  std::vector<SinkClient*> started_;
  std::uint64_t starts_ = 0;
};

struct DeviceOptions {
  std::string name = std::string(kCameraName);
  std::string device_id;
  std::string source_id;
  std::string sink_id;
  // How many frames the sink holds; the camera answers 1 to its clients. Tests raise it to
  // build a backlog.
  std::size_t sink_queue_size = 1;
  PlaceholderStyle placeholder;
};

class Device {
 public:
  Device(DeviceOptions options, SourceOutput& output, DeviceTimers& timers, Clock clock, LogSink log);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  const std::string& name() const { return options_.name; }
  const std::string& id() const { return options_.device_id; }
  std::string model() const { return std::string(kCameraName); }
  static constexpr std::uint32_t kTransportVirtual = fourcc("virt");
  Stream& source() { return *source_; }
  Stream& sink() { return *sink_; }
  // True while a reader is on the source. A feeder's sink does not count: the app asks while it
  // feeds, and one copy of the app feeding is no call program to another copy.
  bool running_somewhere() const { return readers_ > 0; }

  void set_source_format(int index);
  void start_source();
  void stop_source();
  void start_sink(SinkClient* client);
  void stop_sink();

  // A frame from the client into the sink FIFO. Fails at once (false) when the FIFO is full,
  // the sink is not running, or `client` is not the one that started it.
  bool enqueue_sink(SinkClient* client, SinkFrame frame);
  // Frames of a client that went away are dropped without a release.
  void drop_client(SinkClient* client);

  // Timer handlers.
  void sink_tick();
  void placeholder_tick();

  // For tests and diagnostics.
  int format() const { return format_; }
  int readers() const { return readers_; }
  bool consuming() const { return consuming_; }
  std::uint64_t last_sink_frame_ns() const { return lastSinkFrameNs_; }
  bool sink_running() const { return sink_running_; }
  bool placeholder_running() const { return placeholder_running_; }
  bool has_converter() const { return transfer_ != nullptr; }
  int placeholders_drawn() const { return placeholders_drawn_; }
  std::size_t sink_waiting() const { return fifo_.size(); }

 private:
  struct Placeholder {
    std::vector<std::uint8_t> bytes;
    ImageView image;
  };

  // One consume: takes the oldest waiting frame and says whether more wait.
  std::optional<SinkFrame> take_sink_frame(bool& more);
  void consume_completion(std::optional<SinkFrame> frame, bool more);
  void forward(const ImageView& image, std::uint64_t now_ns, std::optional<std::uint64_t> client_pts_ns);
  bool transfer_image(const ImageView& from, const ImageView& to);
  void send(const OutputBuffer& buffer, std::uint64_t host_ns);
  const Placeholder* placeholder_for(int index);
  void release(const SinkFrame& frame);

  DeviceOptions options_;
  SourceOutput& output_;
  DeviceTimers& timers_;
  Clock clock_;
  LogSink log_;
  std::unique_ptr<Stream> source_;
  std::unique_ptr<Stream> sink_;

  int format_ = 0;
  int readers_ = 0;
  bool placeholder_running_ = false;
  bool sink_running_ = false;
  SinkClient* sink_client_ = nullptr;
  bool consuming_ = false;
  std::uint64_t lastSinkFrameNs_ = 0;
  std::uint64_t lastSentPtsNs_ = 0;
  std::deque<SinkFrame> fifo_;
  std::map<int, Placeholder> placeholders_;
  std::unique_ptr<ImageConverter> transfer_;
  int placeholders_drawn_ = 0;
  // A reader that keeps every buffer makes the pool line come with every frame.
  RepeatedLine pool_line_;
};

}  // namespace vz::camera
