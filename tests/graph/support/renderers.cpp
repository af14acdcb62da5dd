#include "vz/test_graph/renderers.h"

#include "vz/graph/cpu.h"
#include "vz/graph/gpu.h"

namespace vz::test_graph {

namespace {

class VulkanUnderTest final : public RendererUnderTest {
 public:
  explicit VulkanUnderTest(std::unique_ptr<graph::VulkanSink> sink) : sink_(std::move(sink)) {}
  graph::RenderSink& sink() override { return *sink_; }
  std::expected<graph::RenderTarget, std::string> read_target(std::string_view label) override {
    return sink_->read_target(label);
  }
  uint32_t sub_texel_bits() const override { return sink_->sub_texel_bits(); }
  std::vector<graph::Pass> last_passes() const override { return sink_->last_passes(); }
  std::optional<std::array<uint32_t, 4>> last_face_area() const override { return sink_->last_face_area(); }

 private:
  std::unique_ptr<graph::VulkanSink> sink_;
};

class CpuUnderTest final : public RendererUnderTest {
 public:
  explicit CpuUnderTest(const graph::CpuOptions& options) : sink_(options) {}
  graph::RenderSink& sink() override { return sink_; }
  std::expected<graph::RenderTarget, std::string> read_target(std::string_view label) override {
    return sink_.read_target(label);
  }
  uint32_t sub_texel_bits() const override { return 24; }
  std::vector<graph::Pass> last_passes() const override { return sink_.last_passes(); }
  std::optional<std::array<uint32_t, 4>> last_face_area() const override { return sink_.last_face_area(); }

 private:
  graph::CpuSink sink_;
};

std::unique_ptr<graph::VulkanSink> vulkan_sink(const std::shared_ptr<ValidationLog>& log, bool whole_targets) {
  pin_lavapipe();
  graph::GpuOptions options = validated_options(log);
  options.final_variants = !whole_targets;
  auto made = graph::VulkanSink::create(options);
  if (!made) {
    ADD_FAILURE() << made.error();
    return nullptr;
  }
  return std::move(*made);
}

}  // namespace

std::string renderer_name(const ::testing::TestParamInfo<Renderer>& info) {
  return info.param == Renderer::kVulkan ? "Vulkan" : "Cpu";
}

std::unique_ptr<RendererUnderTest> make_renderer(Renderer which, const std::shared_ptr<ValidationLog>& log,
                                                 bool whole_targets) {
  if (which == Renderer::kCpu) {
    graph::CpuOptions options;
    options.whole_targets = whole_targets;
    return std::make_unique<CpuUnderTest>(options);
  }
  auto sink = vulkan_sink(log, whole_targets);
  if (!sink) return nullptr;
  return std::make_unique<VulkanUnderTest>(std::move(sink));
}

std::unique_ptr<graph::RenderSink> make_sink(Renderer which, const std::shared_ptr<ValidationLog>& log) {
  if (which == Renderer::kCpu) return std::make_unique<graph::CpuSink>();
  return vulkan_sink(log, false);
}

void RendererTest::SetUp() {
  log_ = std::make_shared<ValidationLog>();
  sink_ = make_renderer(GetParam(), log_);
  ASSERT_TRUE(sink_);
}

void RendererTest::TearDown() {
  sink_.reset();
  EXPECT_TRUE(log_->messages().empty()) << log_->joined();
}

}  // namespace vz::test_graph
