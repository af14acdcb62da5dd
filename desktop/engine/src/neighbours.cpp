#include "vz/engine/neighbours.h"

#include "vz/engine/graph_renderer.h"

namespace vz::engine {

std::shared_ptr<const Neighbours> product_neighbours() {
  auto neighbours = std::make_shared<Neighbours>();
  neighbours->load_student = [](const std::filesystem::path& model, const std::filesystem::path&)
      -> std::expected<std::unique_ptr<StudentModel>, std::string> {
    return std::unexpected("no student models in this build (" + model.string() + ")");
  };
  neighbours->renderer.look_changes_picture = graph_look_changes_picture;
  neighbours->renderer.make_gpu_renderer = make_graph_renderer;
  neighbours->vcam.find_vcam_sink = [](const std::vector<std::string>&) -> std::expected<VcamIds, std::string> {
    return std::unexpected("not found");
  };
  neighbours->vcam.vcam_thread = [](VcamIds, std::shared_ptr<VcamSlot>, VcamStarted started,
                                    std::shared_ptr<std::atomic<uint64_t>>, std::shared_ptr<VcamTimes>) {
    started("no virtual camera in this build");
  };
  neighbours->vcam.device_in_use = [] { return false; };
  return neighbours;
}

}  // namespace vz::engine
