#include "vz/backend/face_analysis_binding.h"

#include "vz/core/fluent.h"
#include "vz/graph/analysis_report.h"

namespace vz::backend {

FaceAnalysisFunction product_face_analysis() {
  return [](std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
            std::span<const std::array<float, 2>> landmarks, const core::LookParams& look,
            uint32_t option) -> std::expected<FaceAnalysis, std::string> {
    // A tracked face always has every landmark; anything less is not a face to measure.
    if (landmarks.size() < graph::kLandmarkCount) return std::unexpected(core::t("chat-no-face"));
    graph::Landmarks points{};
    for (std::size_t i = 0; i < graph::kLandmarkCount; ++i) points[i] = {landmarks[i][0], landmarks[i][1]};
    const auto profile = static_cast<uint8_t>(option <= 2 ? option : 0);
    FaceAnalysis out;
    out.report = graph::face_analysis(rgba, width, height, points, look, profile);
    return out;
  };
}

}  // namespace vz::backend
