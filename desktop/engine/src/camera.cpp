#include "vz/engine/camera.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

#include "vz/capture/pixels.h"
#include "vz/engine/face_tracker.h"
#include "vz/engine/slot.h"

namespace vz::engine {

namespace {

bool is_own_camera(std::string_view name) {
  if (name.size() != kOwnCameraName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(name[i]) != lower(kOwnCameraName[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<capture::DeviceInfo> list_capture_devices(capture::Backend& backend) {
  std::vector<capture::DeviceInfo> out;
  for (capture::DeviceInfo& device : backend.devices()) {
    if (!device.is_virtual && !is_own_camera(device.name)) out.push_back(std::move(device));
  }
  return out;
}

std::optional<capture::DeviceInfo> default_camera(capture::Backend& backend) {
  const std::optional<std::string> system = backend.system_default();
  if (!system) return std::nullopt;
  std::vector<capture::DeviceInfo> devices = list_capture_devices(backend);
  for (capture::DeviceInfo& device : devices) {
    if (device.id == *system) return std::move(device);
  }
  if (devices.empty()) return std::nullopt;
  return std::move(devices.front());
}

std::vector<Camera> list_cameras(capture::Backend& backend) {
  std::vector<Camera> cameras;
  for (capture::DeviceInfo& device : list_capture_devices(backend)) {
    cameras.push_back({std::move(device.id), std::move(device.name)});
  }
  if (auto fallback = default_camera(backend)) {
    auto found = std::find_if(cameras.begin(), cameras.end(), [&](const Camera& c) { return c.id == fallback->id; });
    if (found != cameras.end()) std::rotate(cameras.begin(), found, found + 1);
  }
  return cameras;
}

bool ensure_camera_access(capture::Backend& backend, std::chrono::milliseconds wait) {
  switch (backend.authorization()) {
    case capture::Authorization::kAuthorized: return true;
    case capture::Authorization::kNotDetermined: {
      auto answer = std::make_shared<std::promise<bool>>();
      auto future = answer->get_future();
      auto once = std::make_shared<std::once_flag>();
      backend.request_access(
          [answer, once](bool granted) { std::call_once(*once, [&] { answer->set_value(granted); }); });
      if (future.wait_for(wait) != std::future_status::ready) return false;
      return future.get();
    }
    default: return false;
  }
}

void CaptureShared::request_stop() {
  must(state.lock())->stop = true;
  changed.notify_all();
}

void set_capture_tap(CaptureShared& shared, std::shared_ptr<const CaptureTap> tap) {
  std::shared_ptr<const CaptureTap> old;
  auto guard = must(shared.tap.lock());
  old = std::exchange(*guard, std::move(tap));
}

void capture_callback(CaptureShared& shared, const capture::RawFrame& raw) {
  const Instant arrival = std::chrono::steady_clock::now();
  std::vector<uint8_t> rgba;
  if (!capture::convert_to_rgba(raw, rgba)) return;
  Frame frame(std::move(rgba), raw.width, raw.height, 4);
  double latency_ms = (raw.host_now_s - raw.pts_s) * 1000.0;
  if (std::isnan(latency_ms)) latency_ms = 0;
  latency_ms = std::max(latency_ms, 0.0);

  std::shared_ptr<const CaptureTap> tap = *must(shared.tap.lock());
  if (tap && *tap) (*tap)(frame, backdate(arrival, latency_ms));

  {
    auto state = must(shared.state.lock());
    const uint64_t number = state->count++;
    state->last_arrival = arrival;
    state->latest = CapturedFrame{std::move(frame), arrival, number, latency_ms};
  }
  shared.changed.notify_all();
}

uint64_t format_score(const capture::Format& format, uint64_t width, uint64_t height, double fps, double* rate) {
  if (format.ranges.empty()) return std::numeric_limits<uint64_t>::max();
  double best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const capture::RateRange& range : format.ranges) {
    const double lo = std::min(range.min_rate, range.max_rate);
    const double hi = std::max(range.min_rate, range.max_rate);
    const double candidate = std::clamp(fps, lo, hi);
    const double distance = std::abs(candidate - fps);
    if (distance < best_distance) {  // on equal distance the earlier range wins
      best_distance = distance;
      best = candidate;
    }
  }
  if (rate) *rate = best;
  const uint64_t rate_class = std::abs(best - fps) <= 0.5 ? 0 : best > fps ? (uint64_t{1} << 60) : (uint64_t{1} << 61);
  const uint64_t target = width * height;
  const uint64_t area = uint64_t{format.width} * format.height;
  uint64_t size_class = 0;
  if (format.width != width || format.height != height) {
    size_class = area >= target ? (uint64_t{1} << 40) + (area - target) : (uint64_t{1} << 41) + (target - area);
  }
  return rate_class + size_class;
}

std::optional<FormatChoice> choose_format(const std::vector<capture::Format>& formats, uint64_t width, uint64_t height,
                                          double fps) {
  std::optional<FormatChoice> chosen;
  uint64_t best = 0;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (formats[i].ranges.empty()) continue;
    double rate = 0;
    const uint64_t score = format_score(formats[i], width, height, fps, &rate);
    if (!chosen || score < best) {
      chosen = FormatChoice{i, rate};
      best = score;
    }
  }
  return chosen;
}

capture::FrameDuration frame_duration_for(const capture::Format& format, double rate) {
  for (const capture::RateRange& range : format.ranges) {
    if (std::abs(rate - range.max_rate) < 0.001) return range.min_frame_duration;
    if (std::abs(rate - range.min_rate) < 0.001) return range.max_frame_duration;
  }
  return {1000, static_cast<int32_t>(std::round(rate * 1000.0))};
}

Capture::Capture(std::shared_ptr<capture::Backend> backend, std::string device_id,
                 std::shared_ptr<CaptureShared> shared)
    : backend_(std::move(backend)), device_id_(std::move(device_id)), shared_(std::move(shared)) {}

Capture::~Capture() { stop(); }

void Capture::stop() {
  stream_.reset();  // joins the capture thread: no callback runs after this
  if (shared_ && !shared_->tap.is_poisoned()) set_capture_tap(*shared_, nullptr);
}

CameraError Capture::no_frames_reason() {
  const capture::DeviceState state = backend_->state(device_id_);
  if (!state.connected) return {CameraError::Kind::kNoCamera, {}};
  if (state.suspended || state.in_use_by_other) return {CameraError::Kind::kBusy, {}};
  if (state.interrupted || (stream_ && stream_->interrupted())) return {CameraError::Kind::kBusy, {}};
  return {CameraError::Kind::kFailed, std::string(kNoFramesText)};
}

std::expected<std::unique_ptr<Capture>, CameraError> open_camera(std::shared_ptr<capture::Backend> backend,
                                                                 const CaptureRequest& request,
                                                                 const EngineWaits& waits, CaptureTap tap) {
  if (!ensure_camera_access(*backend, waits.permission))
    return std::unexpected(CameraError{CameraError::Kind::kDenied, {}});
  std::optional<capture::DeviceInfo> device;
  if (request.camera && !request.camera->empty()) {
    for (capture::DeviceInfo& listed : list_capture_devices(*backend)) {
      if (listed.id == *request.camera) device = std::move(listed);
    }
  } else {
    device = default_camera(*backend);
  }
  if (!device) return std::unexpected(CameraError{CameraError::Kind::kNoCamera, {}});
  if (backend->state(device->id).suspended) return std::unexpected(CameraError{CameraError::Kind::kBusy, {}});

  auto shared = std::make_shared<CaptureShared>();
  auto capture = std::make_unique<Capture>(backend, device->id, shared);
  const std::vector<capture::Format> formats = backend->formats(device->id);
  std::optional<capture::StreamRequest> stream_request;
  if (auto choice = choose_format(formats, request.width, request.height, request.fps)) {
    const capture::Format& format = formats[choice->index];
    stream_request = capture::StreamRequest{format, frame_duration_for(format, choice->rate)};
  }
  // The callback holds the shared record, so a late callback never touches a freed one.
  auto opened = backend->open(device->id, stream_request,
                              [shared](const capture::RawFrame& raw) { capture_callback(*shared, raw); });
  if (!opened) {
    const capture::OpenError& error = opened.error();
    switch (error.kind) {
      case capture::OpenErrorKind::kNoDevice: return std::unexpected(CameraError{CameraError::Kind::kNoCamera, {}});
      case capture::OpenErrorKind::kBusy: return std::unexpected(CameraError{CameraError::Kind::kBusy, {}});
      case capture::OpenErrorKind::kFailed:
        return std::unexpected(CameraError{CameraError::Kind::kFailed, error.message});
    }
  }
  capture->attach(std::move(*opened));

  bool arrived = false;
  {
    auto state = must(shared->state.lock());
    auto waited = state.lock().wait_for(shared->changed, waits.first_frame, [&] { return state->latest.has_value(); });
    if (!waited) fail_fatally(std::string(waited.error().message()));
    arrived = *waited;
  }
  if (!arrived) {
    CameraError reason = capture->no_frames_reason();
    capture->stop();
    return std::unexpected(std::move(reason));
  }
  set_capture_tap(*shared, std::make_shared<const CaptureTap>(std::move(tap)));
  return capture;
}

}  // namespace vz::engine
