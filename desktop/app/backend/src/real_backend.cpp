#include "vz/backend/real_backend.h"

#include <system_error>

#include "still_state.h"

#include "vz/collect/select/select_now.h"
#include "vz/collect/upload/moment_stills.h"
#include "vz/core/fluent.h"
#include "vz/core/log.h"
#include "vz/core/thread.h"
#include "vz/engine/run.h"
#include "vz/engine/slot.h"

namespace vz::backend {

namespace {

using engine::must;

bool is_file_choice(const std::optional<std::string>& camera) { return camera && camera->starts_with("file:"); }

}  // namespace

RealBackend::RealBackend(BackendSetup setup) : setup_(std::move(setup)), still_(std::make_unique<StillState>()) {
  must(config_.lock())->camera = setup_.camera;
  // The fill counts take the selection's place assignment and windows of the part being recorded;
  // moments become stills of the recordings folder.
  setup_.cloud.select_with_coverage = collect::select_with_coverage;
  setup_.cloud.select_windows = collect::select_snapshot_windows;
  setup_.cloud.moments_clips = [](const std::shared_ptr<collect::Cloud>& cloud, const std::filesystem::path& root,
                                  std::uint32_t n) { return collect::moment_stills(root, *cloud, n); };
  if (!setup_.mic_sink.devices && !setup_.mic_sink.chunk) setup_.mic_sink = recorder_mic_sink(setup_.recorder);
  if (!setup_.announce_to_recorder && setup_.recorder) {
    std::weak_ptr<collect::Recorder> recorder = setup_.recorder;
    setup_.announce_to_recorder = [recorder](std::string name) {
      if (auto alive = recorder.lock()) alive->send_camera_label(std::move(name));
    };
  }
  // The fill counts ask for the place of the moment through the cloud side.
  setup_.cloud.current_place = [this] { return find_current_place(); };
  install_eye_take_hook();
}

RealBackend::~RealBackend() {
  // Stop the engine's threads in order so nothing outlives the backend's folders and sinks.
  std::shared_ptr<engine::Engine> running;
  {
    auto slot = must(slot_.lock());
    if (auto* r = std::get_if<Running>(&*slot)) running = r->engine;
    *slot = NotStarted{};
  }
  if (!running) return;
  running->vcam_in_use = false;
  running->set_flag(false);
  std::vector<core::Thread> threads = std::move(*must(running->threads.lock()));
  for (core::Thread& thread : threads) thread.request_stop();
  threads.clear();  // joins
}

std::expected<std::shared_ptr<engine::Engine>, std::string> RealBackend::engine() {
  auto slot = must(slot_.lock());
  if (auto* running = std::get_if<Running>(&*slot)) return running->engine;
  if (auto* failed = std::get_if<Failed>(&*slot)) return std::unexpected(failed->text);
  return std::unexpected(std::string(kNotStartedText));
}

void RealBackend::start_engine_if_stopped() {
  const bool not_started = std::holds_alternative<NotStarted>(*must(slot_.lock()));
  if (not_started) start_engine();
}

void RealBackend::announce_camera(const std::optional<std::string>& camera_id) {
  if (!setup_.announce_to_recorder || !setup_.capture_backend) return;
  std::vector<engine::Camera> list = engine::list_cameras(*setup_.capture_backend);
  for (const engine::Camera& camera : list) {
    if (!camera_id || camera.id == *camera_id) {
      setup_.announce_to_recorder(camera.name);
      return;
    }
  }
}

void RealBackend::start_engine() {
  std::lock_guard start(start_lock_);
  {
    auto slot = must(slot_.lock());
    if (std::holds_alternative<Running>(*slot)) return;
    *slot = NotStarted{};
  }
  engine::EngineConfig config;
  config.models_dir = setup_.models_dir;
  config.cache_dir = setup_.cache_dir;
  config.camera = must(config_.lock())->camera;
  announce_camera(is_file_choice(config.camera) ? std::nullopt : config.camera);

  auto fail = [&](std::string text) { *must(slot_.lock()) = Failed{std::move(text)}; };
  std::error_code error;
  std::filesystem::create_directories(config.cache_dir, error);
  if (error) return fail(config.cache_dir.string() + ": " + error.message());
  auto tracker = engine::load_face_models(config.models_dir);
  if (!tracker) return fail(tracker.error().message);
  auto head = engine::HeadDetector::load(config.models_dir / "head_n.onnx");
  if (!head) return fail(head.error().message);

  auto neighbours = setup_.neighbours ? setup_.neighbours : engine::product_neighbours();
  auto running = std::make_shared<engine::Engine>(config, neighbours, setup_.capture_backend, setup_.waits);
  auto context =
      std::make_shared<engine::RunContext>(engine::RunContext{running, std::move(*tracker), std::move(*head), {}});
  try {
    auto camera = core::start_named_thread("engine", core::kEngineStackBytes,
                                           [context](std::stop_token stop) { engine::camera_thread(*context, stop); });
    must(running->threads.lock())->push_back(std::move(camera));
    auto preview = core::start_named_thread("engine-preview", core::kEngineStackBytes,
                                            [running](std::stop_token stop) { engine::frame_out(running, stop); });
    must(running->threads.lock())->push_back(std::move(preview));
  } catch (const std::exception& thread_error) {
    return fail(thread_error.what());  // a thread that started keeps running
  }

  *must(running->renderer.lock()) = engine::LookRenderer(neighbours);
  *must(running->frame_listener.lock()) = std::make_shared<const engine::FrameListener>(
      make_frame_listener({setup_.recorder, snapshot_slot_, eye_take_hook_}));
  *must(slot_.lock()) = Running{running};
  refresh_eye_model();

  std::optional<std::string> hair_path, face_path;
  {
    auto settings = must(config_.lock());
    running->set_params(settings->look_params);
    if (settings->enabled) running->enabled = *settings->enabled;
    if (settings->preview_sink) running->set_preview_sink(settings->preview_width_limit, settings->preview_sink);
    running->call_quality->store(settings->call_quality);
    engine_rebuild(*running, settings->frame_sink);
    running->set_flag(settings->window_open);
    hair_path = settings->hair_model_path;
    face_path = settings->face_model_path;
  }
  // A look that needs the GPU renderer has it built from now on rather than from its first frame.
  (*must(running->renderer.lock()))->prepare(*running->params_now());
  if (hair_path) {
    auto loaded = running->set_hair_model(std::filesystem::path(*hair_path));
    if (!loaded) core::log_line(core::kAppLog, "the hair model didn't load again: " + loaded.error());
  }
  if (face_path) {
    auto loaded = running->set_face_model(std::filesystem::path(*face_path));
    if (!loaded) core::log_line(core::kAppLog, "the face model didn't load again: " + loaded.error());
  }
}

void RealBackend::engine_rebuild(engine::Engine& running, std::shared_ptr<const FrameSink> sink) {
  // The occluder reports the covered face regions to the recorder while it records.
  const RecorderLink link = setup_.occluder_events;
  auto recording = [link] { return link.recording && link.recording(); };
  engine::RecorderTap tap{recording, [link, recording](int32_t bits, double t_ms) {
                            if (recording() && link.send_frame_event) link.send_frame_event(bits, t_ms);
                          }};
  std::optional<engine::RecorderTap> old_tap;  // released after the lock
  {
    std::lock_guard guard(running.recorder_tap_mutex);
    old_tap = std::exchange(running.recorder_tap, std::move(tap));
  }

  auto hook = std::make_shared<const std::function<void(const engine::CoachSample&)>>(
      make_face_observer({setup_.recorder, setup_.eye_takes, latest_face_, sink}));
  *must(running.face_hook.lock()) = std::move(hook);
}

std::vector<engine::Camera> RealBackend::cameras() {
  if (!setup_.capture_backend) return {};
  return engine::list_cameras(*setup_.capture_backend);
}

engine::EngineHealth with_user_texts(engine::EngineHealth health) {
  engine::CameraStatus& status = health.camera_status;
  if (status.kind == engine::CameraStatus::Kind::kFailed) {
    if (status.message == engine::kNoFramesText)
      status.message = core::t("engine-no-frames");
    else if (status.message == engine::kNoOutputText)
      status.message = core::t("engine-no-output");
  }
  return health;
}

engine::EngineHealth RealBackend::health() {
  EngineSlot slot = [&]() -> EngineSlot {
    auto guard = must(slot_.lock());
    return *guard;
  }();
  if (auto* running = std::get_if<Running>(&slot)) return with_user_texts(engine::timings_report(*running->engine));
  engine::EngineHealth empty;
  if (auto* failed = std::get_if<Failed>(&slot)) empty.camera_status = engine::CameraStatus::failed(failed->text);
  return empty;
}

void RealBackend::set_enabled(bool on) {
  must(config_.lock())->enabled = on;
  if (auto running = engine()) (*running)->enabled = on;
}

void RealBackend::set_look_params(const core::LookParams& params) {
  must(config_.lock())->look_params = params;
  if (auto running = engine()) (*running)->set_params(params);
}

void RealBackend::set_window_open(bool open) {
  must(config_.lock())->window_open = open;
  if (auto running = engine()) (*running)->set_flag(open);
}

void RealBackend::note_shot(const std::optional<ShotRecord>&) {}
std::optional<PlaceRecord> RealBackend::place_none() { return std::nullopt; }
double RealBackend::unit_factor() { return collect::time_scale(); }
bool RealBackend::wants_shape_model() { return false; }

void RealBackend::set_preview_sink(uint32_t width_limit, engine::PreviewCallback sink) {
  auto shared = std::make_shared<const engine::PreviewCallback>(std::move(sink));
  {
    auto settings = must(config_.lock());
    settings->preview_width_limit = width_limit;
    settings->preview_sink = shared;
  }
  if (auto running = engine()) (*running)->set_preview_sink(width_limit, shared);
}

void RealBackend::set_call_quality(uint32_t value) {
  must(config_.lock())->call_quality = value;
  if (auto running = engine()) (*running)->call_quality->store(value);
}

void RealBackend::set_frame_sink(FrameSink sink) {
  auto shared = std::make_shared<const FrameSink>(std::move(sink));
  must(config_.lock())->frame_sink = shared;
  if (auto running = engine()) engine_rebuild(**running, shared);
}

}  // namespace vz::backend
