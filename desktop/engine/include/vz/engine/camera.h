#pragma once
// Cameras: the devices the user can choose, the camera permission, and the capture session that
// hands the newest converted frame to the camera loop.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vz/capture/capture.h"
#include "vz/core/poison_lock.h"
#include "vz/engine/frame_ring.h"
#include "vz/engine/waits.h"

namespace vz::engine {

struct Camera {
  std::string id;
  std::string name;
  bool operator==(const Camera&) const = default;
};

// Our own virtual camera's name; compared ASCII case-insensitively.
inline constexpr std::string_view kOwnCameraName = "Vesmor Camera";

// The devices in discovery order, without virtual ones and without our own camera.
std::vector<capture::DeviceInfo> list_capture_devices(capture::Backend& backend);
// The system default when it is listed, else the first listed device; none without a system
// default.
std::optional<capture::DeviceInfo> default_camera(capture::Backend& backend);
// The listed devices with the default camera moved to the front.
std::vector<Camera> list_cameras(capture::Backend& backend);
// True when the camera may be used; asks the user and waits up to `wait` when nobody has yet.
bool ensure_camera_access(capture::Backend& backend, std::chrono::milliseconds wait);

// Why a capture cannot be opened or stopped delivering.
struct CameraError {
  enum class Kind { kDenied, kNoCamera, kBusy, kFailed };
  Kind kind = Kind::kFailed;
  std::string message;  // for kFailed
  bool operator==(const CameraError&) const = default;
};

inline constexpr std::string_view kNoFramesText = "the camera sends no frames";
inline constexpr std::string_view kNoOutputText = "can't add the video output";

// Called with every converted frame and its capture instant, outside every lock.
using CaptureTap = std::function<void(const Frame&, Instant)>;

// What the capture thread and the camera loop share.
struct CaptureState {
  std::optional<CapturedFrame> latest;  // the newest frame; the consumer takes it out
  std::optional<Instant> last_arrival;  // when the newest frame arrived
  uint64_t count = 0;                   // frames delivered; the next frame's number
  bool stop = false;                    // set by the camera selection; never cleared
};

struct CaptureShared {
  core::Poisonable<CaptureState> state;
  std::condition_variable changed;  // after every frame and after stop
  core::Poisonable<std::shared_ptr<const CaptureTap>> tap;

  // Sets `stop` and wakes the camera loop.
  void request_stop();
};

void set_capture_tap(CaptureShared& shared, std::shared_ptr<const CaptureTap> tap);

// Turns one delivered picture into the shared newest frame. A picture that can't be read
// (short rows or buffer, unknown format) is dropped without counting.
void capture_callback(CaptureShared& shared, const capture::RawFrame& raw);

// The format to configure for width x height at fps: its index in `formats` and its rate.
struct FormatChoice {
  std::size_t index = 0;
  double rate = 0;
};
std::optional<FormatChoice> choose_format(const std::vector<capture::Format>& formats, uint64_t width, uint64_t height,
                                          double fps);
uint64_t format_score(const capture::Format& format, uint64_t width, uint64_t height, double fps, double* rate);
capture::FrameDuration frame_duration_for(const capture::Format& format, double rate);

struct CaptureRequest {
  std::optional<std::string> camera;  // absent or empty: the default camera
  uint64_t width = 1920;
  uint64_t height = 1080;
  double fps = 30;
};

// A running capture. Destroying it stops the stream and removes the tap.
class Capture {
 public:
  Capture(std::shared_ptr<capture::Backend> backend, std::string device_id, std::shared_ptr<CaptureShared> shared);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  const std::shared_ptr<CaptureShared>& shared() const { return shared_; }
  const std::string& device_id() const { return device_id_; }
  // Why no frames come, from the device's state.
  CameraError no_frames_reason();
  void stop();

  void attach(std::unique_ptr<capture::Stream> stream) { stream_ = std::move(stream); }

 private:
  std::shared_ptr<capture::Backend> backend_;
  std::string device_id_;
  std::shared_ptr<CaptureShared> shared_;
  std::unique_ptr<capture::Stream> stream_;
};

// Opens the chosen camera and waits for its first frame; installs `tap` once it came.
[[nodiscard]] std::expected<std::unique_ptr<Capture>, CameraError> open_camera(
    std::shared_ptr<capture::Backend> backend, const CaptureRequest& request, const EngineWaits& waits, CaptureTap tap);

}  // namespace vz::engine
