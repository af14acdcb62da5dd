#pragma once
// A second way out for the source's frames: a v4l2loopback device whose card label is "Vesmor
// Camera". Users who load the v4l2loopback kernel module with that label get the camera's frames
// there too, in the node's format, so that programs which open /dev/videoN themselves and cannot
// be started through pw-v4l2 (sandboxed ones) see the camera.
//
// LoopbackOutput sits in front of the PipeWire output: every frame sent to the source is also
// written to the device. While the device is open it counts as a reader of the source, so the
// frames (and the placeholder) keep coming when no PipeWire program reads; frames then go to the
// device alone. A device that goes away is closed and looked for again; one that refuses a format
// gets no frames until the format changes. The PipeWire node is not affected either way. Devices
// with another label are never opened.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vz/camera/device.h"
#include "vz/camera/formats.h"

namespace vz::camera {

// One opened V4L2 output device.
class LoopbackDevice {
 public:
  virtual ~LoopbackDevice() = default;
  // Sets the frames' format; an errno value when the device refuses it.
  virtual std::expected<void, int> set_format(const CameraFormat& format) = 0;
  // Writes one whole frame laid out as packed_view does; an errno value when that fails, EAGAIN
  // when the device has no room for it now (the frame is dropped, the device stays).
  virtual std::expected<void, int> write_frame(const ImageView& image) = 0;
};

// The machine's video devices: listed by their names without opening them, and opened.
class VideoDevices {
 public:
  struct Entry {
    std::string path;  // /dev/videoN
    std::string name;  // the card label
  };
  virtual ~VideoDevices() = default;
  virtual std::vector<Entry> list() = 0;
  // Opens a listed device as a loopback output; an error text when it is not one or can't be opened.
  virtual std::expected<std::unique_ptr<LoopbackDevice>, std::string> open(const std::string& path) = 0;
};

// The real devices: names from /sys/class/video4linux, V4L2 calls on /dev/videoN.
std::unique_ptr<VideoDevices> system_video_devices();

class LoopbackOutput final : public SourceOutput {
 public:
  struct Events {
    std::function<void()> opened;  // a device is open: it reads the source from now on
    std::function<void()> closed;  // it no longer does
  };

  LoopbackOutput(SourceOutput& primary, VideoDevices& devices, Events events, LogSink log);

  // Opens the device labelled "Vesmor Camera" when none is open. Called at start and then every
  // few seconds.
  void look_for_device();
  bool device_open() const { return device_ != nullptr; }

  std::expected<OutputBuffer, int> dequeue(const CameraFormat& format) override;
  std::expected<void, int> queue(const OutputBuffer& buffer, std::uint64_t pts_ns, std::uint64_t duration_ns) override;
  void discard(const OutputBuffer& buffer) override;

 private:
  bool staged(const OutputBuffer& buffer) const;
  void write_to_device(const ImageView& image);
  void close_device(const std::string& why);
  void note(const std::string& line);  // logged unless it repeats the last one

  SourceOutput& primary_;
  VideoDevices& devices_;
  Events events_;
  LogSink log_;
  std::unique_ptr<LoopbackDevice> device_;
  std::string path_;
  std::optional<CameraFormat> format_;   // set on the device
  std::optional<CameraFormat> refused_;  // the device refused it: no frames until the format changes
  std::string last_note_;
  std::vector<std::uint8_t> staging_;  // a frame for the device alone, when PipeWire has no buffer
};

}  // namespace vz::camera
