#pragma once
// The per-engine adapter to the face graph's renderer: built on the first frame whose look has a
// graph key, and off for the engine's life after any failure.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "vz/core/sliders.h"
#include "vz/engine/neighbours.h"

namespace vz::engine {

// The look keys the graph draws; compared exactly.
extern const std::array<std::string_view, 114> kGraphKeys;
bool is_graph_key(std::string_view key);

class LookRenderer {
 public:
  explicit LookRenderer(std::shared_ptr<const Neighbours> neighbours) : neighbours_(std::move(neighbours)) {}

  // Draws the look into the RGBA frame in place.
  void render(std::span<uint8_t> rgba, uint32_t width, uint32_t height, const FaceLandmarks* landmarks,
              const OccluderMask* mask, const core::LookParams& params, double t_ms);
  // Whether drawing this look would change the picture.
  bool wants_frame(const core::LookParams& params);

  bool failed() const { return failed_; }
  bool built() const { return gpu_ != nullptr; }

 private:
  std::shared_ptr<const Neighbours> neighbours_;
  std::unique_ptr<GpuRenderer> gpu_;
  bool failed_ = false;
};

}  // namespace vz::engine
