#include "vz/camera/loopback_output.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace vz::camera {

namespace {

std::string describe(const CameraFormat& format) {
  return std::string(format.pixelFormat == kPixel420v ? "420v" : "BGRA") + " " + std::to_string(format.width) + "x" +
         std::to_string(format.height);
}

}  // namespace

LoopbackOutput::LoopbackOutput(SourceOutput& primary, VideoDevices& devices, Events events, LogSink log)
    : primary_(primary), devices_(devices), events_(std::move(events)), log_(std::move(log)) {}

void LoopbackOutput::look_for_device() {
  if (device_) return;
  for (const VideoDevices::Entry& entry : devices_.list()) {
    if (entry.name != kCameraName) continue;
    auto opened = devices_.open(entry.path);
    if (!opened) {
      note("V4L2 loopback " + entry.path + ": " + opened.error());
      continue;
    }
    device_ = std::move(*opened);
    path_ = entry.path;
    format_.reset();
    refused_.reset();
    note("writing the frames to the V4L2 loopback " + path_ + " too");
    if (events_.opened) events_.opened();
    return;
  }
}

void LoopbackOutput::note(const std::string& line) {
  if (line != last_note_) log_(line);
  last_note_ = line;
}

void LoopbackOutput::close_device(const std::string& why) {
  note("V4L2 loopback " + path_ + ": " + why + "; looking for it again");
  device_.reset();
  format_.reset();
  if (events_.closed) events_.closed();
}

bool LoopbackOutput::staged(const OutputBuffer& buffer) const {
  return !staging_.empty() && buffer.image.planes[0] == staging_.data();
}

std::expected<OutputBuffer, int> LoopbackOutput::dequeue(const CameraFormat& format) {
  std::expected<OutputBuffer, int> buffer = primary_.dequeue(format);
  if (buffer || !device_) return buffer;
  // No PipeWire buffer (nobody reads there, or its reader holds them all): the device still
  // gets the frame.
  staging_.resize(packed_size(format));
  return OutputBuffer{packed_view(format, staging_.data()), 0};
}

std::expected<void, int> LoopbackOutput::queue(const OutputBuffer& buffer, std::uint64_t pts_ns,
                                               std::uint64_t duration_ns) {
  if (device_) write_to_device(buffer.image);
  if (staged(buffer)) return {};
  return primary_.queue(buffer, pts_ns, duration_ns);
}

void LoopbackOutput::discard(const OutputBuffer& buffer) {
  if (!staged(buffer)) primary_.discard(buffer);
}

void LoopbackOutput::write_to_device(const ImageView& image) {
  const CameraFormat format = image.format();
  if (refused_ && *refused_ == format) return;  // asked once; again when the node's format changes
  if (!format_ || !(*format_ == format)) {
    std::expected<void, int> set = device_->set_format(format);
    if (!set) {
      refused_ = format;
      format_.reset();
      note("V4L2 loopback " + path_ + ": refused the format " + describe(format) + " (" + std::strerror(set.error()) +
           ")");
      return;
    }
    refused_.reset();
    format_ = format;
  }
  std::expected<void, int> written = device_->write_frame(image);
  if (!written && written.error() != EAGAIN) {
    close_device(std::string("writing failed (") + std::strerror(written.error()) + ")");
  }
  // EAGAIN: the device has no room for this frame right now; it gets the next one.
}

}  // namespace vz::camera
