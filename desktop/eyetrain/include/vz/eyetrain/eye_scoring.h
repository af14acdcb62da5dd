#pragma once
// Scoring one eye-contact model on the held-out frames of the user's eye take: the model and the
// face models run on the CPU over take.mp4, and the per-frame measurements are reduced to medians.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "vz/engine/eye_measure.h"
#include "vz/engine/eye_take.h"
#include "vz/engine/eyetune.h"

namespace vz::eyetrain {

// Fewer measurements than this in either list make the score "too few frames".
inline constexpr std::size_t kMinScoredValues = 10;

// The score, or none when either list has fewer than kMinScoredValues values. Errors: the loaders',
// the frame reader's, or the measurement's.
[[nodiscard]] std::expected<std::optional<engine::EyeScore>, std::string> score_eye_model(
    const engine::Take& take, const std::filesystem::path& take_video, const std::filesystem::path& model,
    const std::filesystem::path& models_dir, const engine::EyePoints& medians);

// The two lists reduced to their upper medians (IEEE total order), or none when either is short.
[[nodiscard]] std::optional<engine::EyeScore> reduce_scores(std::vector<float> screen, std::vector<float> camera);

}  // namespace vz::eyetrain
