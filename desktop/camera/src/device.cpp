#include "vz/camera/device.h"

#include <algorithm>
#include <utility>

namespace vz::camera {

namespace {

// At most one "no free buffer" line in this time, with the count of the frames dropped meanwhile.
constexpr std::uint64_t kPoolLineIntervalNs = 10'000'000'000;

}  // namespace

// ---- Stream ----

Stream::Stream(std::string name, std::string id, Direction direction, Device& device)
    : name_(std::move(name)), id_(std::move(id)), direction_(direction), device_(device) {}

std::vector<CameraFormat> Stream::formats() const { return {kCameraFormats.begin(), kCameraFormats.end()}; }

std::vector<Stream::Property> Stream::available_properties() const {
  std::vector<Property> list{Property::kActiveFormatIndex, Property::kFrameDuration};
  if (direction_ == Direction::kSink) {
    list.insert(list.end(), {Property::kSinkBufferQueueSize, Property::kSinkBuffersRequiredForStartup,
                             Property::kSinkBufferUnderrunCount, Property::kSinkEndOfData});
  }
  return list;
}

Stream::Properties Stream::stream_properties(const std::vector<Property>& asked) const {
  Properties answer;
  for (Property property : asked) {
    switch (property) {
      case Property::kActiveFormatIndex: answer.active_format_index = activeIndex_; break;
      case Property::kFrameDuration: answer.frame_duration = kFrameDuration; break;
      case Property::kSinkBufferQueueSize: answer.sink_buffer_queue_size = 1; break;
      case Property::kSinkBuffersRequiredForStartup: answer.sink_buffers_required_for_startup = 1; break;
      case Property::kSinkBufferUnderrunCount:
      case Property::kSinkEndOfData: break;  // listed, never valued
    }
  }
  return answer;
}

std::expected<void, int> Stream::set_stream_properties(const Properties& values) {
  if (!values.active_format_index) return {};
  const int index = *values.active_format_index;
  if (index < 0 || index >= static_cast<int>(kCameraFormats.size())) return std::unexpected(kStatusNope);
  activeIndex_ = index;
  if (direction_ == Direction::kSource) device_.set_source_format(index);
  return {};
}

bool Stream::authorized_to_start_stream(SinkClient* client, bool allowed) {
  if (!allowed) return false;
  if (direction_ == Direction::kSink) authorized_ = client;
  return true;
}

void Stream::start_stream() {
  if (direction_ == Direction::kSource) {
    device_.start_source();
    return;
  }
  if (authorized_ == nullptr) return;
  if (!first_starts_.contains(authorized_)) first_starts_[authorized_] = ++starts_;
  if (std::find(started_.begin(), started_.end(), authorized_) == started_.end()) started_.push_back(authorized_);
  // The one feeding starts again (the timer restarts), or a later client takes over.
  const SinkClient* before = client_;
  feed_next();
  if (client_ == before && client_ == authorized_) device_.start_sink(client_);
}

void Stream::stop_stream() {
  if (direction_ == Direction::kSource) {
    device_.stop_source();
    return;
  }
  if (client_ != nullptr) {
    stop_client(client_);
  } else {
    device_.stop_sink();
  }
}

void Stream::stop_client(SinkClient* client) {
  if (direction_ != Direction::kSink) return;
  started_.erase(std::remove(started_.begin(), started_.end(), client), started_.end());
  if (client == client_) feed_next();
}

void Stream::forget_client(SinkClient* client) {
  if (direction_ != Direction::kSink) return;
  first_starts_.erase(client);
  if (authorized_ == client) authorized_ = nullptr;
  stop_client(client);
}

void Stream::feed_next() {
  SinkClient* next = nullptr;
  for (SinkClient* candidate : started_) {
    if (next == nullptr || first_starts_[candidate] > first_starts_[next]) next = candidate;
  }
  if (next == client_) return;
  client_ = next;
  if (next != nullptr) {
    device_.start_sink(next);
  } else {
    device_.stop_sink();
  }
}

// ---- Device ----

Device::Device(DeviceOptions options, SourceOutput& output, DeviceTimers& timers, Clock clock, LogSink log)
    : options_(std::move(options)),
      output_(output),
      timers_(timers),
      clock_(std::move(clock)),
      log_(std::move(log)),
      pool_line_(log_, kPoolLineIntervalNs) {
  source_ = std::make_unique<Stream>(options_.name + " source", options_.source_id, Direction::kSource, *this);
  sink_ = std::make_unique<Stream>(options_.name + " sink", options_.sink_id, Direction::kSink, *this);
  if (options_.sink_queue_size == 0) options_.sink_queue_size = 1;
}

Device::~Device() = default;

void Device::set_source_format(int index) {
  if (index >= 0 && index < static_cast<int>(kCameraFormats.size())) format_ = index;
}

void Device::start_source() {
  readers_ += 1;
  if (!placeholder_running_) {
    placeholder_running_ = true;
    timers_.set_placeholder_tick(true);
  }
}

void Device::stop_source() {
  readers_ = std::max(readers_ - 1, 0);
  if (readers_ == 0) pool_line_.finish(clock_());  // the last reader left: so did its drops
  if (readers_ == 0 && placeholder_running_) {
    placeholder_running_ = false;
    timers_.set_placeholder_tick(false);
  }
}

void Device::start_sink(SinkClient* client) {
  if (sink_client_ != nullptr && sink_client_ != client) {
    // Another client takes over: the old one gets its waiting buffers back.
    while (!fifo_.empty()) {
      release(fifo_.front());
      fifo_.pop_front();
    }
  }
  sink_client_ = client;
  sink_running_ = true;
  timers_.set_sink_poll(true);
}

void Device::stop_sink() {
  if (sink_running_) timers_.set_sink_poll(false);
  sink_running_ = false;
  consuming_ = false;
  lastSinkFrameNs_ = 0;
  // Frames still waiting go back to their client, which may write those buffers again.
  while (!fifo_.empty()) {
    release(fifo_.front());
    fifo_.pop_front();
  }
  sink_client_ = nullptr;
}

bool Device::enqueue_sink(SinkClient* client, SinkFrame frame) {
  if (!sink_running_ || client == nullptr || client != sink_client_) return false;
  if (fifo_.size() >= options_.sink_queue_size || !frame.image) return false;
  fifo_.push_back(std::move(frame));
  return true;
}

void Device::drop_client(SinkClient* client) {
  if (client == nullptr) return;
  if (sink_client_ == client) {
    fifo_.clear();  // nobody to give them back to
    sink_client_ = nullptr;
  }
  sink_->forget_client(client);
}

void Device::release(const SinkFrame& frame) {
  if (sink_client_ != nullptr) sink_client_->release(frame.buffer_id);
}

std::optional<SinkFrame> Device::take_sink_frame(bool& more) {
  more = false;
  if (fifo_.empty()) return std::nullopt;
  SinkFrame frame = std::move(fifo_.front());
  fifo_.pop_front();
  more = !fifo_.empty();
  return frame;
}

void Device::sink_tick() {
  if (consuming_) return;  // one request in flight at a time
  consuming_ = true;
  bool more = false;
  std::optional<SinkFrame> frame = take_sink_frame(more);
  consume_completion(std::move(frame), more);
}

void Device::consume_completion(std::optional<SinkFrame> frame, bool more) {
  while (true) {
    consuming_ = false;
    if (!frame) return;
    if (!sink_running_) return;  // stopped meanwhile: stop_sink gave the buffers back
    SinkClient* client = sink_client_;
    if (more) {
      // A backlog is drained at once; only the newest frame is forwarded.
      consuming_ = true;
      bool next_more = false;
      std::optional<SinkFrame> next = take_sink_frame(next_more);
      release(*frame);
      if (client != nullptr) client->scheduled_output(frame->sequence, clock_());
      frame = std::move(next);
      more = next_more;
      continue;
    }
    const std::uint64_t now = clock_();
    lastSinkFrameNs_ = now;
    if (readers_ > 0) forward(frame->image->image(), now, frame->pts_ns);
    release(*frame);
    if (client != nullptr) client->scheduled_output(frame->sequence, clock_());
    return;
  }
}

void Device::forward(const ImageView& image, std::uint64_t now_ns, std::optional<std::uint64_t> client_pts_ns) {
  const CameraFormat& target = kCameraFormats[static_cast<std::size_t>(format_)];
  // A frame passed on in its own format keeps the time its client gave it, as long as that time
  // is on our clock as far as we can tell: not in the future, and after the last frame sent, so
  // that the source's times only ever grow. Converted frames and the placeholder carry now.
  std::uint64_t pts_ns = now_ns;
  if (client_pts_ns && image.format() == target && *client_pts_ns <= now_ns && *client_pts_ns > lastSentPtsNs_) {
    pts_ns = *client_pts_ns;
  }
  std::expected<OutputBuffer, int> buffer = output_.dequeue(target);
  if (!buffer) {
    pool_line_.note("no free buffer in the pool (" + std::to_string(buffer.error()) + ")", now_ns);
    return;
  }
  // A frame that already has the active format is copied as it is; any other is converted.
  const bool ok = image.format() == target ? copy_image(image, buffer->image) : transfer_image(image, buffer->image);
  if (!ok) {
    output_.discard(*buffer);
    return;
  }
  send(*buffer, pts_ns);
}

bool Device::transfer_image(const ImageView& from, const ImageView& to) {
  if (!transfer_) transfer_ = std::make_unique<ImageConverter>();
  return transfer_->transfer(from, to);
}

void Device::send(const OutputBuffer& buffer, std::uint64_t host_ns) {
  std::expected<void, int> sent = output_.queue(buffer, host_ns, kFrameDurationNs);
  if (!sent) {
    log_("can't make a sample buffer (" + std::to_string(sent.error()) + ")");
    return;
  }
  lastSentPtsNs_ = std::max(lastSentPtsNs_, host_ns);
}

const Device::Placeholder* Device::placeholder_for(int index) {
  if (auto found = placeholders_.find(index); found != placeholders_.end()) return &found->second;
  const CameraFormat& target = kCameraFormats[static_cast<std::size_t>(index)];
  const CameraFormat drawn_format{kPixelBGRA, target.width, target.height};
  Placeholder drawn;
  drawn.bytes.resize(packed_size(drawn_format));
  drawn.image = packed_view(drawn_format, drawn.bytes.data());
  draw_placeholder(drawn.image, options_.placeholder);
  Placeholder result;
  if (target.pixelFormat == kPixelBGRA) {
    result = std::move(drawn);
    result.image = packed_view(drawn_format, result.bytes.data());
  } else {
    result.bytes.resize(packed_size(target));
    result.image = packed_view(target, result.bytes.data());
    if (!transfer_image(drawn.image, result.image)) return nullptr;  // nothing cached: the next tick retries
  }
  placeholders_drawn_ += 1;
  auto [slot, inserted] = placeholders_.emplace(index, std::move(result));
  slot->second.image = packed_view(target, slot->second.bytes.data());
  return &slot->second;
}

void Device::placeholder_tick() {
  const std::uint64_t now = clock_();
  pool_line_.flush(now);
  const std::uint64_t elapsed = now - std::min(lastSinkFrameNs_, now);
  if (elapsed <= kSinkTimeoutNs) return;  // the sink is alive
  const Placeholder* picture = placeholder_for(format_);
  if (picture == nullptr) return;
  forward(picture->image, now, std::nullopt);
}

}  // namespace vz::camera
