// The backend's camera and look operations: the camera choice, the student models, and the still
// pictures of the face taken from the live camera.
#include <cmath>

#include "vz/backend/real_backend.h"
#include "still_state.h"
#include "vz/core/base64.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"
#include "vz/engine/coach.h"
#include "vz/engine/slot.h"

namespace vz::backend {

namespace {

using engine::must;
using namespace std::chrono_literals;

constexpr auto kStillWait = 1500ms;
constexpr auto kAnalysisWait = 250ms;
constexpr auto kFreshFace = 500ms;

engine::FaceLandmarks as_landmarks(const std::vector<std::array<float, 2>>& points) {
  engine::FaceLandmarks landmarks;
  landmarks.points.reserve(points.size() * 2);
  for (const auto& [x, y] : points) {
    landmarks.points.push_back(x);
    landmarks.points.push_back(y);
  }
  return landmarks;
}

}  // namespace

TextResult RealBackend::select_camera(const std::optional<std::string>& id) {
  if (id && id->starts_with("file:")) return std::unexpected(core::t("cloud-no-camera"));
  must(config_.lock())->camera = id;
  const bool chosen = id && !id->empty();
  announce_camera(chosen ? id : std::nullopt);
  EngineSlot slot = [&]() -> EngineSlot {
    auto guard = must(slot_.lock());
    return *guard;
  }();
  if (std::holds_alternative<NotStarted>(slot)) return std::unexpected(std::string(kNotStartedText));
  if (std::holds_alternative<Failed>(slot)) {
    start_engine();  // with the new camera
    auto running = engine();
    if (!running) return std::unexpected(running.error());
    return {};
  }
  std::shared_ptr<engine::Engine> running = std::get<Running>(slot).engine;
  if (chosen) {
    const std::vector<engine::Camera> list = cameras();
    const bool known = std::any_of(list.begin(), list.end(), [&](const engine::Camera& c) { return c.id == *id; });
    if (!known) return std::unexpected("no camera with id " + *id);
  }
  {
    auto status = must(running->status.lock());
    status->camera = chosen ? id : std::nullopt;
    status->camera_changed = true;
    std::shared_ptr<engine::CaptureShared> capture = std::exchange(status->capture, nullptr);
    if (capture) capture->request_stop();  // status -> capture
  }
  running->wake.notify_all();
  return {};
}

TextResult RealBackend::set_hair_model(std::optional<std::filesystem::path> path) {
  auto running = engine();
  if (!running) return std::unexpected(running.error());
  auto loaded = (*running)->set_hair_model(path);
  if (!loaded) return std::unexpected(loaded.error());
  must(config_.lock())->hair_model_path = path ? std::optional(path->string()) : std::nullopt;
  return {};
}

TextResult RealBackend::set_face_model(std::optional<std::filesystem::path> path) {
  auto running = engine();
  if (!running && std::holds_alternative<NotStarted>(*must(slot_.lock()))) {
    // A look's model that comes while the camera is off is loaded when the engine starts. Should
    // the engine have started meanwhile, it may have missed it: loaded there as well.
    must(config_.lock())->face_model_path = path ? std::optional(path->string()) : std::nullopt;
    running = engine();
    if (!running) return {};
  }
  if (!running) return std::unexpected(running.error());
  auto loaded = (*running)->set_face_model(path);
  if (!loaded) return std::unexpected(loaded.error());
  must(config_.lock())->face_model_path = path ? std::optional(path->string()) : std::nullopt;
  return {};
}

std::expected<engine::FaceTracker*, std::string> RealBackend::still_tracker() {
  if (!still_->tracker) {
    auto loaded = engine::load_face_models(setup_.models_dir);
    if (!loaded) return std::unexpected(loaded.error().message);
    still_->tracker = std::make_unique<engine::FaceTracker>(std::move(*loaded));
  }
  return still_->tracker.get();
}

// still_face without a direction; turned_still with one (NaN included).
std::expected<std::optional<FaceCrop>, std::string> RealBackend::still_crop(std::optional<float> direction) {
  auto running = engine();
  if (!running) return std::unexpected(running.error());
  std::lock_guard still(still_mutex_);
  std::expected<engine::FaceTracker*, std::string> tracker = nullptr;
  if (direction) {
    tracker = still_tracker();
    if (!tracker) return std::unexpected(tracker.error());
  }
  std::optional<SnapshotFrame> snapshot = request_snapshot(*snapshot_slot_, kStillWait);
  if (!snapshot) return std::unexpected(core::t("cloud-camera-off"));
  if (!direction) {
    tracker = still_tracker();
    if (!tracker) return std::unexpected(tracker.error());
  }
  auto points = (*running)->track_still(**tracker, snapshot->pixels, snapshot->width, snapshot->height);
  if (!points) return std::unexpected(points.error());
  if (!*points) return std::nullopt;
  if (direction) {
    if (!turned_enough(*direction, engine::head_pose(as_landmarks(**points)).yaw)) return std::nullopt;
  }
  auto crop = face_crop(snapshot->pixels, snapshot->width, snapshot->height, **points);
  if (!crop) return std::unexpected(crop.error());
  return std::move(*crop);
}

std::expected<std::optional<FaceCrop>, std::string> RealBackend::still_face() { return still_crop(std::nullopt); }

std::expected<std::optional<FaceCrop>, std::string> RealBackend::turned_still(float direction) {
  return still_crop(direction);
}

std::expected<FaceAnalysis, std::string> RealBackend::face_analysis(const core::LookParams& params, uint32_t option) {
  auto running = engine();
  if (!running) return std::unexpected(running.error());
  std::optional<SnapshotFrame> snapshot = request_snapshot(*snapshot_slot_, kAnalysisWait);
  if (!snapshot) return std::unexpected(core::t("cloud-camera-off"));
  std::optional<std::vector<std::array<float, 2>>> points;
  {
    auto latest = must(latest_face_->lock());
    // A face stamped later than now counts as fresh.
    if (*latest && std::chrono::steady_clock::now() - (*latest)->at < kFreshFace) points = (*latest)->points;
  }
  if (!points) {
    std::lock_guard still(still_mutex_);
    auto tracker = still_tracker();
    if (!tracker) return std::unexpected(tracker.error());
    auto tracked = (*running)->track_still(**tracker, snapshot->pixels, snapshot->width, snapshot->height);
    if (!tracked) return std::unexpected(tracked.error());
    if (!*tracked) return std::unexpected(core::t("chat-no-face"));
    points = std::move(**tracked);
  }
  return setup_.face_analysis(snapshot->pixels, snapshot->width, snapshot->height, *points, params, option);
}

std::expected<std::optional<std::string>, std::string> RealBackend::still_graph(const core::LookParams& params) {
  std::lock_guard still(still_mutex_);
  if (!still_->picture) return std::nullopt;
  const StillPicture& picture = *still_->picture;
  if (!still_->renderer) {
    auto made = graph::GpuRenderer::create();
    if (!made) {
      core::log_line(core::kAppLog, "breakdown graph didn't start: " + made.error());
      return std::nullopt;
    }
    still_->renderer = std::make_unique<graph::GpuRenderer>(std::move(*made));
  }
  std::vector<uint8_t> pixels = picture.rgba;
  graph::Landmarks landmarks{};
  const std::size_t count = std::min(picture.landmarks.size(), landmarks.size());
  for (std::size_t i = 0; i < count; ++i) landmarks[i] = {picture.landmarks[i][0], picture.landmarks[i][1]};
  still_->renderer->prepare_still();
  auto drawn = graph::graph_frame(*still_->renderer, pixels, picture.side, picture.side, &landmarks, nullptr, params,
                                  kStillFrameMs);
  if (!drawn) return std::unexpected(drawn.error());
  auto jpeg = encode_jpeg(rgba_to_rgb(pixels), picture.side);
  if (!jpeg) return std::unexpected(jpeg.error());
  return "data:image/jpeg;base64," + core::base64_encode(*jpeg);
}

BackendConfig RealBackend::configuration() { return *must(config_.lock()); }

void RealBackend::set_still_for_test(StillPicture still) {
  std::lock_guard lock(still_mutex_);
  still_->picture = std::move(still);
}

bool RealBackend::still_renderer_built() {
  std::lock_guard lock(still_mutex_);
  return still_->renderer != nullptr;
}

void RealBackend::set_eye_take_hook(std::shared_ptr<const engine::FrameHook> hook) {
  std::lock_guard lock(eye_take_hook_->mutex);
  eye_take_hook_->hook = std::move(hook);
}

}  // namespace vz::backend
