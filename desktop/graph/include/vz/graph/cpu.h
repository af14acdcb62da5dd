#pragma once
// The look renderer on the processor: a RenderSink that draws the same passes as the Vulkan one
// (vz/graph/gpu.h) into the same pictures, for machines whose only Vulkan device is itself a CPU
// rasteriser, or that have none. Each pass runs only over the texels that can change the picture,
// split into pieces over a fixed set of worker threads.
//
// A CpuSink is used by one thread at a time; it owns its worker threads, which sleep between passes.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vz/graph/passes.h"
#include "vz/graph/render_types.h"

namespace vz::graph {

struct CpuOptions {
  // Threads that draw a frame, the caller's included; 0 takes half the cores less one.
  unsigned threads = 0;
  // Each pass over its whole target and the final pass with every stage over the whole frame, as
  // the Vulkan renderer draws without its variants (the pictures are the same).
  bool whole_targets = false;
};

class CpuSink final : public RenderSink {
 public:
  explicit CpuSink(const CpuOptions& options = {});
  ~CpuSink() override;
  CpuSink(const CpuSink&) = delete;
  CpuSink& operator=(const CpuSink&) = delete;

  std::expected<void, std::string> render_frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h,
                                                const RenderInput& input) override;
  // The wall time of the last frame's passes, in milliseconds.
  std::optional<float> last_gpu_ms() const override;

  // Inspection, for tests and diagnosis, with the Vulkan renderer's names.
  std::expected<RenderTarget, std::string> read_target(std::string_view label) const;
  std::vector<Pass> last_passes() const;  // passes of the last frame, in order
  // Processor time of each (its pieces on every thread), in the order of last_passes; passes that
  // don't depend on each other run together, so their wall times overlap.
  std::vector<float> last_pass_ms() const;
  std::optional<std::array<uint32_t, 4>> last_face_area() const;
  unsigned threads() const;
  static constexpr uint32_t kMaxSide = 16384;  // largest frame side taken

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace vz::graph
