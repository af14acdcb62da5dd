#include "vz/eyetrain/eye_scoring.h"

#include <algorithm>

#include "vz/engine/eye_model.h"
#include "vz/engine/face_tracker.h"
#include "vz/engine/inference.h"
#include "vz/eyetrain/training_gate.h"
#include "vz/eyetrain/video_frames.h"

namespace vz::eyetrain {

std::optional<engine::EyeScore> reduce_scores(std::vector<float> screen, std::vector<float> camera) {
  if (screen.size() < kMinScoredValues || camera.size() < kMinScoredValues) return std::nullopt;
  std::sort(screen.begin(), screen.end(), engine::total_order_less);
  std::sort(camera.begin(), camera.end(), engine::total_order_less);
  return engine::EyeScore{(screen.size() + camera.size()) / 2, screen[screen.size() / 2], camera[camera.size() / 2]};
}

std::expected<std::optional<engine::EyeScore>, std::string> score_eye_model(const engine::Take& take,
                                                                            const std::filesystem::path& take_video,
                                                                            const std::filesystem::path& model,
                                                                            const std::filesystem::path& models_dir,
                                                                            const engine::EyePoints& medians) {
  // The models are loaded, run frame by frame and dropped through the training's gate.
  GatedHolder<engine::TuneContext> context;
  std::string refused;
  through_training_gate([&] {
    auto eye_model = engine::load_eye_model(model, engine::ExecProvider::kCpu, std::nullopt);
    if (!eye_model) {
      refused = eye_model.error().message;
      return;
    }
    auto tracker = engine::load_face_models(models_dir);
    if (!tracker) {
      refused = tracker.error().message;
      return;
    }
    context.reset(new engine::TuneContext);
    context->model = std::move(*eye_model);
    context->tracker = std::move(*tracker);
  });
  if (!context) return std::unexpected(refused);
  context->take = take;
  context->screen_offsets = {{{medians[0], medians[1]}, {medians[2], medians[3]}}};
  auto read = decode_video_frames(
      take_video, [&](double t, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgb) {
        return through_training_gate([&] { return engine::eyetune_score_frame(*context, w, h, rgb, t); });
      });
  if (!read) return std::unexpected(read.error());
  if (context->error) return std::unexpected(context->error->message);
  return reduce_scores(std::move(context->screen_errors), std::move(context->camera_errors));
}

}  // namespace vz::eyetrain
