#pragma once
// The editor stage, run by editor_stage_loop on the thread "vz-editor". Per render
// job, while the engine is on and the frame is RGBA: the eye-contact model, then the look renderer,
// on the job's own frame. In: a RenderJob. Out: the edited frame, shared, for the loop to hand to
// the virtual camera, the frame hook and the preview.
//
// The stage reads only its inputs of the engine, each under its own lock, never two at once. One
// thread calls process(), one frame at a time.
#include <atomic>
#include <memory>
#include <optional>

#include "vz/core/poison_lock.h"
#include "vz/engine/stages.h"

namespace vz::engine {

// What the stage reads, lent for its life.
struct EditorInputs {
  Instant started;  // the engine's: frame times count from it
  const std::atomic<bool>& enabled;
  core::Poisonable<std::shared_ptr<const core::LookParams>>& params;  // the newest look
  core::Poisonable<std::optional<EyeModel>>& eye_model;
  core::Poisonable<std::optional<LookRenderer>>& renderer;
  std::atomic<bool>& renderer_wants_frame;  // the renderer's answer for the look, for the occluder
};

// The stage's inputs of the engine.
EditorInputs editor_inputs(Engine& engine);

struct EditedFrame {
  std::shared_ptr<const Frame> frame;
  Instant captured{};
  FrameTimes times;  // with eye_render_ms and output_ms
};

class EditorStage {
 public:
  explicit EditorStage(EditorInputs inputs) : in_(inputs) {}

  // One job. A failed eye-model run is logged and the frame goes on.
  EditedFrame process(RenderJob job);

 private:
  EditorInputs in_;
};

}  // namespace vz::engine
