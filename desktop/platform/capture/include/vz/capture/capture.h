#pragma once
// The camera capture interface: what the engine needs of a capture system. The V4L2 backend
// serves it on Linux; tests script a fake.
//
// Devices come in discovery order. A stream calls its frame callback on its own capture thread,
// one frame at a time, with a buffer that is valid only during the call.
#include <cmath>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vz::capture {

struct DeviceInfo {
  std::string id;           // stable unique id
  std::string name;         // display name
  bool is_virtual = false;  // a loopback or other software device
};

// The system's camera permission.
enum class Authorization { kNotDetermined = 0, kRestricted = 1, kDenied = 2, kAuthorized = 3 };

enum class PixelFormat { kBgra, kYuyv, kNv12, kMjpeg, kOther };

// A frame duration of value / timescale seconds.
struct FrameDuration {
  int64_t value = 0;
  int32_t timescale = 0;
  bool operator==(const FrameDuration&) const = default;
};

struct RateRange {
  double min_rate = 0;
  double max_rate = 0;
  FrameDuration min_frame_duration;  // the duration at max_rate
  FrameDuration max_frame_duration;  // the duration at min_rate
};

struct Format {
  PixelFormat pixel_format = PixelFormat::kOther;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<RateRange> ranges;  // empty: the format offers no rate
};

struct DeviceState {
  bool connected = true;
  bool suspended = false;
  bool in_use_by_other = false;
  bool interrupted = false;
};

// One delivered picture, borrowed for the callback.
struct RawFrame {
  PixelFormat format = PixelFormat::kOther;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bytes_per_line = 0;  // of the first plane; NV12's chroma plane uses the same
  std::span<const uint8_t> data;
  double pts_s = NAN;       // when the sensor took it, seconds on the host clock; NaN unknown
  double host_now_s = NAN;  // the host clock when the buffer was handed over
};

enum class OpenErrorKind { kNoDevice, kBusy, kFailed };
struct OpenError {
  OpenErrorKind kind = OpenErrorKind::kFailed;
  std::string message;  // for kFailed
};

// What to configure before streaming: a format of formats() and the frame duration.
struct StreamRequest {
  Format format;
  FrameDuration frame_duration;
};

// A running stream; destroying it stops the stream and joins its capture thread, after which
// the callback is never called again.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual bool interrupted() = 0;
};

using FrameCallback = std::function<void(const RawFrame&)>;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::vector<DeviceInfo> devices() = 0;
  // The system default camera's id; none when the system names none.
  virtual std::optional<std::string> system_default() = 0;
  virtual Authorization authorization() = 0;
  // Asks the user; `done` receives the answer once, on any thread (or never).
  virtual void request_access(std::function<void(bool)> done) = 0;
  virtual std::vector<Format> formats(const std::string& id) = 0;
  virtual DeviceState state(const std::string& id) = 0;
  // Opens the device, applies `request` when given (else keeps the device's own format) and
  // starts streaming into `on_frame`.
  virtual std::expected<std::unique_ptr<Stream>, OpenError> open(const std::string& id,
                                                                 const std::optional<StreamRequest>& request,
                                                                 FrameCallback on_frame) = 0;
};

// The Linux backend over V4L2 device nodes.
std::shared_ptr<Backend> make_v4l2_backend();

}  // namespace vz::capture
