// VulkanSink's public face: set-up in order, the frame entry points that turn a VkFail back into an
// error value, and the inspection getters. The work itself is in gpu/ (gpu/sink_state.h lists it).
#include "vz/graph/gpu.h"

#include <utility>

#include "gpu/sink_state.h"
#include "vz/graph/frame.h"

namespace vz::graph {

using namespace gpu;  // the sink's own tables and Vulkan helpers

VulkanSink::VulkanSink(std::unique_ptr<State> state) : s_(std::move(state)) {}
VulkanSink::~VulkanSink() = default;

std::expected<std::unique_ptr<VulkanSink>, std::string> VulkanSink::create(const GpuOptions& options) {
  auto state = std::make_unique<State>();
  state->options = options;
  try {
    state->create_instance();
    state->pick_device();
    state->create_device();
    state->create_layouts();
    state->create_pipelines();
    state->create_fixed_resources();
  } catch (const VkFail& fail) {
    return std::unexpected(fail.text);  // the state's destructor releases what was made
  }
  return std::unique_ptr<VulkanSink>(new VulkanSink(std::move(state)));
}

std::expected<void, std::string> VulkanSink::render_frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h,
                                                          const RenderInput& input) {
  try {
    return s_->frame(pixels, w, h, input);
  } catch (const VkFail& fail) {
    s_->forget_layouts();
    return std::unexpected("GPU: " + fail.text);
  }
}

std::expected<void, std::string> VulkanSink::copy_frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h) {
  try {
    return s_->copy_frame(pixels, w, h);
  } catch (const VkFail& fail) {
    s_->forget_layouts();
    return std::unexpected("GPU: " + fail.text);
  }
}

std::optional<float> VulkanSink::last_gpu_ms() const { return s_->last_ms; }

uint64_t VulkanSink::objects_created() const { return s_->created; }
uint64_t VulkanSink::region_capacity() const { return s_->region_capacity; }
uint32_t VulkanSink::occluder_side() const { return s_->occ_side; }
uint32_t VulkanSink::max_side() const { return s_->max_side; }
bool VulkanSink::has_timestamps() const { return s_->ts.has_value(); }
uint32_t VulkanSink::sub_texel_bits() const { return s_->sub_texel_bits; }
std::string VulkanSink::device_name() const { return s_->device_name; }
std::vector<Pass> VulkanSink::last_passes() const { return s_->last_passes; }
std::vector<float> VulkanSink::last_pass_ms() const { return s_->last_pass_ms; }
std::optional<std::array<uint32_t, 4>> VulkanSink::last_face_area() const { return s_->last_face_area; }

std::expected<GpuRenderer, std::string> GpuRenderer::create(const GpuOptions& options) {
  auto sink = VulkanSink::create(options);
  if (!sink) return std::unexpected(sink.error());
  return GpuRenderer(std::move(*sink));
}

}  // namespace vz::graph
