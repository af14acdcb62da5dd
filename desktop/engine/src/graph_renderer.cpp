#include "vz/engine/graph_renderer.h"

#include "vz/graph/frame.h"
#include "vz/graph/gpu.h"
#include "vz/graph/look.h"

namespace vz::engine {

namespace {

class GraphRenderer final : public GpuRenderer {
 public:
  explicit GraphRenderer(graph::GpuRenderer renderer) : renderer_(std::move(renderer)) {}

  std::expected<void, std::string> graph_frame(std::span<uint8_t> rgba, uint32_t width, uint32_t height,
                                               const FaceLandmarks* landmarks, const OccluderMask* mask,
                                               const core::LookParams& params, double t_ms) override {
    const graph::Landmarks* lm = nullptr;
    if (landmarks) {
      if (landmarks->points.size() != kLandmarkValues) {
        return std::unexpected("landmarks have " + std::to_string(landmarks->points.size()) + " values, " +
                               std::to_string(kLandmarkValues) + " expected");
      }
      for (std::size_t i = 0; i < graph::kLandmarkCount; ++i) landmarks_[i] = {landmarks->x(i), landmarks->y(i)};
      lm = &landmarks_;
    }
    graph::OccluderMask occ;
    if (mask) {
      occ = {mask->mask.data(), mask->mask.size(), mask->x0, mask->y0, mask->x1, mask->y1, mask->size};
    }
    return graph::graph_frame(renderer_, rgba, width, height, lm, mask ? &occ : nullptr, params, t_ms);
  }

 private:
  graph::GpuRenderer renderer_;
  graph::Landmarks landmarks_{};
};

std::expected<std::unique_ptr<GpuRenderer>, std::string> wrapped(std::expected<graph::GpuRenderer, std::string> made) {
  if (!made) return std::unexpected(made.error());
  return std::make_unique<GraphRenderer>(std::move(*made));
}

}  // namespace

std::expected<std::unique_ptr<GpuRenderer>, std::string> make_graph_renderer() {
  return wrapped(graph::GpuRenderer::create());
}

std::expected<std::unique_ptr<GpuRenderer>, std::string> make_vulkan_graph_renderer() {
  return wrapped(graph::GpuRenderer::create(graph::GpuOptions{}));
}

bool graph_look_changes_picture(const core::LookParams& params) {
  const graph::ResolvedLook look = graph::resolve_look(params);
  return !graph::look_is_neutral(look.face) || !look.liquify_strokes.empty() || !graph::makeup_is_neutral(look);
}

}  // namespace vz::engine
