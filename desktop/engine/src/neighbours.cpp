#include "vz/engine/neighbours.h"

#include "vz/engine/graph_renderer.h"
#include "vz/engine/student.h"
#include "vz/engine/vcam_feeder.h"

namespace vz::engine {

std::shared_ptr<std::atomic<uint64_t>> process_video_delay() {
  static const auto delay = std::make_shared<std::atomic<uint64_t>>(0);
  return delay;
}

std::shared_ptr<const Neighbours> product_neighbours() {
  auto neighbours = std::make_shared<Neighbours>();
  neighbours->load_student =
      [](const std::filesystem::path& model,
         const std::filesystem::path& cache_dir) -> std::expected<std::unique_ptr<StudentModel>, std::string> {
    auto student = load_student(model, cache_dir);
    if (!student) return std::unexpected(student.error());
    return std::unique_ptr<StudentModel>(std::move(*student));
  };
  neighbours->renderer.look_changes_picture = graph_look_changes_picture;
  neighbours->renderer.make_gpu_renderer = make_graph_renderer;
  neighbours->vcam = vcam_neighbour();
  return neighbours;
}

}  // namespace vz::engine
