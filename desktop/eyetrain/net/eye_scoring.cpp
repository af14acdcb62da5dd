#include "vz/eyetrain/eye_scoring.h"

#include <algorithm>

#include "vz/engine/eye_model.h"
#include "vz/engine/face_tracker.h"
#include "vz/engine/inference.h"
#include "vz/eyetrain/video_frames.h"

namespace vz::eyetrain {

std::optional<engine::EyeScore> reduce_scores(std::vector<float> screen, std::vector<float> camera) {
  if (screen.size() < kMinScoredValues || camera.size() < kMinScoredValues) return std::nullopt;
  std::sort(screen.begin(), screen.end(), engine::total_order_less);
  std::sort(camera.begin(), camera.end(), engine::total_order_less);
  return engine::EyeScore{(screen.size() + camera.size()) / 2, screen[screen.size() / 2], camera[camera.size() / 2]};
}

std::expected<std::optional<engine::EyeScore>, std::string> score_eye_model(
    const engine::Take& take, const std::filesystem::path& take_video, const std::filesystem::path& model,
    const std::filesystem::path& models_dir, const engine::EyePoints& medians) {
  auto eye_model = engine::load_eye_model(model, engine::ExecProvider::kCpu, std::nullopt);
  if (!eye_model) return std::unexpected(eye_model.error().message);
  auto tracker = engine::load_face_models(models_dir);
  if (!tracker) return std::unexpected(tracker.error().message);

  engine::TuneContext context;
  context.take = take;
  context.model = std::move(*eye_model);
  context.tracker = std::move(*tracker);
  context.screen_offsets = {{{medians[0], medians[1]}, {medians[2], medians[3]}}};
  auto read = decode_video_frames(take_video, [&](double t, std::uint32_t w, std::uint32_t h,
                                                  std::span<const std::uint8_t> rgb) {
    return engine::eyetune_score_frame(context, w, h, rgb, t);
  });
  if (!read) return std::unexpected(read.error());
  if (context.error) return std::unexpected(context.error->message);
  return reduce_scores(std::move(context.screen_errors), std::move(context.camera_errors));
}

}  // namespace vz::eyetrain
