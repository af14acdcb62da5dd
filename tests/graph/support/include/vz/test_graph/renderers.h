#pragma once
// The renderer tests run against both renderers: the Vulkan one on lavapipe with validation on,
// and the CPU one. A RendererUnderTest offers what the tests inspect on either.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vz/graph/passes.h"
#include "vz/graph/render_types.h"
#include "vz/test_graph/gpu_env.h"

namespace vz::graph {
// A pass in a test's message: its label.
inline void PrintTo(Pass pass, std::ostream* out) { *out << pass_row(pass).label; }
}  // namespace vz::graph

namespace vz::test_graph {

enum class Renderer { kVulkan, kCpu };

// "Vulkan" or "Cpu", for the names of parameterised tests.
std::string renderer_name(const ::testing::TestParamInfo<Renderer>& info);

class RendererUnderTest {
 public:
  virtual ~RendererUnderTest() = default;
  virtual graph::RenderSink& sink() = 0;
  std::expected<void, std::string> render_frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h,
                                                const graph::RenderInput& input) {
    return sink().render_frame(pixels, w, h, input);
  }
  std::optional<float> last_gpu_ms() { return sink().last_gpu_ms(); }
  virtual std::expected<graph::RenderTarget, std::string> read_target(std::string_view label) = 0;
  // The sampler's sub-texel precision; the CPU renderer samples in float (24 bits).
  virtual uint32_t sub_texel_bits() const = 0;
  virtual std::vector<graph::Pass> last_passes() const = 0;
  virtual std::optional<std::array<uint32_t, 4>> last_face_area() const = 0;
};

// The Vulkan renderer reports into log; whole_targets draws every pass over its whole target and the
// final pass with every stage over the whole frame (the Vulkan renderer without its variants).
std::unique_ptr<RendererUnderTest> make_renderer(Renderer which, const std::shared_ptr<ValidationLog>& log,
                                                 bool whole_targets = false);
// A bare sink of either renderer, for a GpuRenderer around it.
std::unique_ptr<graph::RenderSink> make_sink(Renderer which, const std::shared_ptr<ValidationLog>& log);

// A test run once per renderer: sink_ is the renderer under test; anything the validation layer
// reports fails the test at its end.
class RendererTest : public ::testing::TestWithParam<Renderer> {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<ValidationLog> log_;
  std::unique_ptr<RendererUnderTest> sink_;
};

}  // namespace vz::test_graph
