#include "vz/engine/engine.h"

#include <algorithm>
#include <chrono>

#include "vz/engine/convert.h"
#include "vz/engine/slot.h"

namespace vz::engine {

namespace {

constexpr int kWarmUpRuns = 10;

}  // namespace

Engine::Engine(EngineConfig config_in, std::shared_ptr<const Neighbours> neighbours_in,
               std::shared_ptr<capture::Backend> capture_backend_in, EngineWaits waits_in)
    : config(std::move(config_in)),
      started(std::chrono::steady_clock::now()),
      neighbours(std::move(neighbours_in)),
      capture_backend(std::move(capture_backend_in)),
      waits(waits_in) {
  must(status.lock())->camera = config.camera;
}

float look_amount(const core::LookParams& params, std::string_view key) {
  const core::LookParams::Value* value = params.find(key);
  if (!value || !value->is_number()) return 0.0f;
  const float amount = static_cast<float>(value->get<double>()) / 100.0f;
  if (amount < 0.0f) return 0.0f;
  if (amount > 1.0f) return 1.0f;
  return amount;  // NaN can't come from JSON
}

void Engine::set_params(const core::LookParams& look) {
  hairline_amount.store(look_amount(look, "hair.hairline.amount"), std::memory_order_relaxed);
  shape_amount.store(look_amount(look, "face.shape.amount"), std::memory_order_relaxed);
  auto copy = std::make_shared<const core::LookParams>(look);
  std::shared_ptr<const core::LookParams> old;
  auto guard = must(params.lock());
  old = std::exchange(*guard, std::move(copy));
}

std::shared_ptr<const core::LookParams> Engine::params_now() { return *must(params.lock()); }

std::expected<void, std::string> Engine::set_eye_model(const std::optional<std::filesystem::path>& path) {
  std::optional<EyeModel> loaded;
  if (path) {
    auto model = load_eye_model(*path, ExecProvider::kCoremlGpu, config.cache_dir);
    if (!model) return std::unexpected(model.error().message);
    loaded = std::move(*model);
  }
  std::optional<EyeModel> old;
  {
    auto guard = must(eye_model.lock());
    old = std::exchange(*guard, std::move(loaded));
  }
  return {};
}

std::expected<std::unique_ptr<StudentModel>, std::string> Engine::load_warm_student(const std::filesystem::path& path) {
  auto model = neighbours->load_student(path, config.cache_dir);
  if (!model) return std::unexpected(model.error());
  std::vector<float> zeros(6 * (*model)->height() * (*model)->width(), 0.0f);
  for (int run = 0; run < kWarmUpRuns; ++run) {
    auto ran = (*model)->run_patch(zeros);
    if (!ran) return std::unexpected(ran.error());  // the model is released here
  }
  return std::move(*model);
}

std::expected<void, std::string> Engine::set_student(core::Poisonable<StudentSlot>& pending,
                                                     const std::optional<std::filesystem::path>& path) {
  StudentSlot value = Cleared{};
  if (path) {
    auto model = load_warm_student(*path);
    if (!model) return std::unexpected(model.error());
    value = std::move(*model);
  }
  StudentSlot old;
  {
    auto guard = must(pending.lock());
    old = std::exchange(*guard, std::move(value));
  }
  return {};
}

std::expected<void, std::string> Engine::set_hair_model(const std::optional<std::filesystem::path>& path) {
  return set_student(hair_model, path);
}

std::expected<void, std::string> Engine::set_face_model(const std::optional<std::filesystem::path>& path) {
  return set_student(face_model, path);
}

void Engine::set_preview_sink(uint32_t width_limit, std::shared_ptr<const PreviewCallback> sink) {
  PreviewSink old;
  {
    auto guard = must(preview.lock());
    old = std::exchange(*guard, PreviewSink{std::max<uint32_t>(width_limit, 1), std::move(sink)});
  }
}

void Engine::set_flag(bool on) {
  must(status.lock())->preview_on = on;
  wake.notify_all();
}

std::expected<std::optional<std::vector<std::array<float, 2>>>, std::string> Engine::track_still(
    FaceTracker& tracker, std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  return track_still_picture(tracker, rgba, width, height);
}

StudentSlot take_student(core::Poisonable<StudentSlot>& pending) {
  auto guard = must(pending.lock());
  return std::exchange(*guard, NothingPending{});
}

EngineHealth timings_report(Engine& engine) {
  CameraStatus camera_status = must(engine.status.lock())->camera_status;
  std::optional<std::string> found = *must(engine.vcam_found.lock());
  return build_timings_report(std::move(camera_status), std::move(found), engine.vcam_in_use.load(),
                              engine.timing_window, *engine.vcam_times, std::chrono::steady_clock::now());
}

void put_frame_out(Engine& engine, std::shared_ptr<const Frame> processed, double t_ms) {
  FrameOut old;
  {
    auto guard = must(engine.frame_out_slot.lock());
    old = std::exchange(*guard, FrameOut{std::move(processed), t_ms});
  }
  engine.frame_out_changed.notify_all();
}

void frame_out_once(Engine& engine, std::stop_token stop) {
  FrameOut taken;
  {
    std::stop_callback wake(stop, [&engine] {
      auto guard = engine.frame_out_slot.lock();  // orders the wake after the waiter's check
      engine.frame_out_changed.notify_all();
    });
    auto guard = must(engine.frame_out_slot.lock());
    auto waited = guard.lock().wait(engine.frame_out_changed,
                                    [&] { return guard->processed != nullptr || stop.stop_requested(); });
    if (!waited) fail_fatally(std::string(waited.error().message()));
    if (!guard->processed) return;
    taken = std::exchange(*guard, FrameOut{});
  }
  std::shared_ptr<const PreviewCallback> sink;
  uint32_t limit = 1;
  {
    auto guard = must(engine.preview.lock());
    sink = guard->sink;
    limit = guard->width_limit;
  }
  if (!sink || !*sink) return;
  const Frame& frame = *taken.processed;
  Frame out;
  if (frame.width > limit) {
    const uint64_t height = std::max<uint64_t>(1, frame.height * limit / frame.width);
    out = resize_frame(frame, limit, height);
    if (out.channels != 4) out = convert_channels(out, 4);
  } else {
    out = convert_channels(frame, 4);
  }
  PreviewFrame preview{std::make_shared<const std::vector<uint8_t>>(std::move(out.pixels)), taken.t_ms,
                       static_cast<uint32_t>(out.width), static_cast<uint32_t>(out.height)};
  (*sink)(std::move(preview));
}

void frame_out(std::shared_ptr<Engine> engine, std::stop_token stop) {
  while (!stop.stop_requested()) frame_out_once(*engine, stop);
}

}  // namespace vz::engine
