#pragma once
// The per-engine adapter to the face graph's renderer. The GPU renderer is built on a helper thread
// ("vz-look-build") once a look with a graph key asks for it: building it can take seconds (the
// Vulkan device probe on a busy machine), and the frames go on unchanged until it is there. After
// a failure, of the build or of a frame, the look is off for the engine's life.
// One caller at a time (the engine keeps it under its `renderer` lock); nothing here waits for the
// build, except destroying it or assigning another over it, which joins a build under way (the
// device probe can't be cut short).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "vz/core/sliders.h"
#include "vz/core/thread.h"
#include "vz/engine/neighbours.h"

namespace vz::engine {

// The look keys the graph draws; compared exactly.
extern const std::array<std::string_view, 114> kGraphKeys;
bool is_graph_key(std::string_view key);

class LookRenderer {
 public:
  explicit LookRenderer(std::shared_ptr<const Neighbours> neighbours);

  // Starts building the GPU renderer when this look has a graph key and none is built or being
  // built; takes it over once the build has ended. Never waits.
  void prepare(const core::LookParams& params);
  // Draws the look into the RGBA frame in place; leaves the frame as it is while the GPU renderer
  // is still being built.
  void render(std::span<uint8_t> rgba, uint32_t width, uint32_t height, const FaceLandmarks* landmarks,
              const OccluderMask* mask, const core::LookParams& params, double t_ms);
  // Whether drawing this look would change the picture.
  bool wants_frame(const core::LookParams& params);

  bool failed() const { return failed_; }
  bool built() const { return gpu_ != nullptr; }

 private:
  struct Build;  // the helper's outcome, handed over under its own lock

  std::shared_ptr<const Neighbours> neighbours_;
  std::unique_ptr<GpuRenderer> gpu_;
  bool failed_ = false;
  std::shared_ptr<Build> build_;  // from the start of the build until it is taken over
  core::Thread builder_;          // last: joined before the rest goes
};

}  // namespace vz::engine
