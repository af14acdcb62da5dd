#include "editor_stage.h"

#include <string_view>
#include <vector>

#include "vz/core/log.h"

namespace vz::engine {

namespace {

Instant now() { return std::chrono::steady_clock::now(); }

constexpr std::string_view kEyeContactKey = "face.eyes.contact";

// The slider's value when it is a number, else 0 (the model clamps it).
float eye_contact_amount(const core::LookParams& params) {
  const core::LookParams::Value* value = params.find(kEyeContactKey);
  if (!value || !value->is_number()) return 0.0f;
  return static_cast<float>(value->get<double>());
}

// With an eye model loaded, the model makes eye contact and the renderer must not add its own:
// this job's parameters lose the slider (the shared ones stay as they are). A failed run is
// logged; the frame keeps what the run did to it and the job goes on.
void run_eye_model(core::Poisonable<std::optional<EyeModel>>& eye_model, RenderJob& job, double t_ms,
                   std::shared_ptr<const core::LookParams>& params) {
  auto model = must(eye_model.lock());
  if (!*model) return;
  auto ran = (*model)->run(job.frame.pixels, job.frame.width, job.frame.height,
                           job.landmarks ? &*job.landmarks : nullptr, eye_contact_amount(*params) / 100.0f, t_ms);
  if (!ran) core::log_line(core::kAppLog, "the eye model: " + ran.error().message);
  if (!params->contains(kEyeContactKey)) return;
  std::vector<core::LookParams::Entry> kept;
  kept.reserve(params->size());
  for (const auto& entry : *params) {
    if (entry.first != kEyeContactKey) kept.push_back(entry);
  }
  auto without = std::make_shared<core::LookParams>();
  without->set_all(std::move(kept));
  params = std::move(without);
}

}  // namespace

EditorInputs editor_inputs(Engine& engine) {
  return {engine.started,   engine.enabled,  engine.params,
          engine.eye_model, engine.renderer, engine.renderer_wants_frame};
}

EditedFrame EditorStage::process(RenderJob job) {
  const double t_ms = ms_between(in_.started, job.captured);
  if (in_.enabled.load(std::memory_order_relaxed)) {
    const Instant start = now();
    if (job.frame.channels == 4) {
      std::shared_ptr<const core::LookParams> params = *must(in_.params.lock());
      run_eye_model(in_.eye_model, job, t_ms, params);
      auto renderer = must(in_.renderer.lock());
      if (*renderer) {
        in_.renderer_wants_frame.store((*renderer)->wants_frame(*params), std::memory_order_relaxed);
        (*renderer)->render(job.frame.pixels, static_cast<uint32_t>(job.frame.width),
                            static_cast<uint32_t>(job.frame.height), job.landmarks ? &*job.landmarks : nullptr,
                            job.mask ? &*job.mask : nullptr, *params, t_ms);
      } else {
        in_.renderer_wants_frame.store(false, std::memory_order_relaxed);
      }
    }
    job.times.eye_render_ms = ms_between(start, now());
  }
  job.times.output_ms = ms_between(job.captured, now());
  return {std::make_shared<const Frame>(std::move(job.frame)), job.captured, job.times};
}

}  // namespace vz::engine
