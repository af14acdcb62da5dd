#pragma once
// What the engine needs of the subsystems around it, each behind a small interface. The product
// defaults answer "not in this build" until the real subsystem replaces them; tests install fakes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "vz/core/sliders.h"
#include "vz/engine/face_tracker.h"
#include "vz/engine/occluder.h"

namespace vz::engine {

// A personal look model: a student network with a fixed input window.
enum class StudentKind { kF32, kF16 };

class StudentModel {
 public:
  virtual ~StudentModel() = default;
  virtual uint64_t height() const = 0;
  virtual uint64_t width() const = 0;
  virtual StudentKind kind() const = 0;
  // The last inference's time in milliseconds.
  virtual double infer_ms() const = 0;
  // One inference on a 6 x height x width input (the warm-up runs it on zeros).
  virtual std::expected<void, std::string> run_patch(std::span<const float> input) = 0;
};

using StudentLoader = std::function<std::expected<std::unique_ptr<StudentModel>, std::string>(
    const std::filesystem::path& model, const std::filesystem::path& cache_dir)>;

// The face graph's renderer for one engine.
class GpuRenderer {
 public:
  virtual ~GpuRenderer() = default;
  // Draws the look into the RGBA frame in place.
  virtual std::expected<void, std::string> graph_frame(std::span<uint8_t> rgba, uint32_t width, uint32_t height,
                                                       const FaceLandmarks* landmarks, const OccluderMask* mask,
                                                       const core::LookParams& params, double t_ms) = 0;
};

struct RendererNeighbour {
  // Whether the resolved look changes the picture (its effect, its strokes or its makeup).
  std::function<bool(const core::LookParams&)> look_changes_picture;
  std::function<std::expected<std::unique_ptr<GpuRenderer>, std::string>()> make_gpu_renderer;
};

struct Neighbours {
  StudentLoader load_student;
  RendererNeighbour renderer;
};

// The product's defaults: no student models and no renderer in this build.
std::shared_ptr<const Neighbours> product_neighbours();

}  // namespace vz::engine
