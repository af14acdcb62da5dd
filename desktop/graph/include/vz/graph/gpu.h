#pragma once
// The GPU part of the look renderer on Vulkan: a RenderSink that draws a frame in up to fourteen
// passes and reads it back, plus the two shader texts it compiles at set-up.
//
// A VulkanSink owns its own instance and device; two sinks on two threads never share anything.
// It is used by one thread at a time.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vz/graph/passes.h"
#include "vz/graph/render_types.h"

namespace vz::graph {

struct GpuOptions {
  bool timestamps = true;   // measure GPU time when the queue family can; false never asks for it
  bool validation = false;  // enable the Khronos validation layer (tests and diagnosis)
  // Diagnosis: time every pass on the device as well (last_pass_ms); each timestamp costs a flush.
  bool pass_timestamps = false;
  // The final pass runs a pipeline variant carrying only the stages the frame's look uses, and the
  // face stages only where a pixel can show the face. false draws every final pass with the one
  // pipeline that carries every stage, over the whole frame (the pictures are the same).
  bool final_variants = true;
  // Receives every validation or driver warning and error while the sink lives (debug utils only).
  std::function<void(const std::string&)> on_message;
  // Test hook: asked before each device memory allocation with its number (1, 2, ... over the
  // sink's life); true makes that allocation fail as the device being out of memory.
  std::function<bool(uint64_t allocation)> fail_allocation;
};

// Eyelid constants: nine canonical face-mesh points (each index below 468) as one GLSL line,
// "const vec2 {name}[9] = vec2[9](vec2(x, y), ...);" with four decimals, ending in a newline.
std::string lid_glsl(std::string_view name, std::span<const uint16_t, 9> indices);
extern const std::array<uint16_t, 9> kLidUpPoints;
extern const std::array<uint16_t, 9> kLidLoPoints;

// A shader that didn't compile, as the set-up reports it: "shader {module} ({entry}): {why}". The
// compiler's message is the why; without one (it runs out of memory, or fails inside) its status
// (a shaderc_compilation_status) says what happened, and no result at all is out of memory.
std::string shader_failure_text(std::string_view module, std::string_view entry, std::optional<int> status,
                                std::string_view message);

// The shader texts as compiled: prelude + pass shaders; prelude + LID_UP + LID_LO + final body.
std::string passes_shader_text();
std::string final_shader_text();
// The parts the texts are made of, as carried in the binary.
std::string_view shader_prelude();
std::string_view shader_passes_body();
std::string_view shader_final_body();

// The device a VulkanSink would draw on, found without building one: its name and whether it is a
// CPU rasteriser; why not when there is none ("no GPU adapter: ...").
struct VulkanDevice {
  std::string name;
  bool cpu = false;
};
std::expected<VulkanDevice, std::string> probe_vulkan_device();

class VulkanSink final : public RenderSink {
 public:
  // Builds instance, device, pipelines and every size-independent resource, or returns why not
  // ("no GPU adapter: ..." when no usable device is found).
  static std::expected<std::unique_ptr<VulkanSink>, std::string> create(const GpuOptions& options = {});
  ~VulkanSink() override;
  VulkanSink(const VulkanSink&) = delete;
  VulkanSink& operator=(const VulkanSink&) = delete;

  std::expected<void, std::string> render_frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h,
                                                const RenderInput& input) override;
  std::optional<float> last_gpu_ms() const override;

  // Inspection, for tests and diagnosis.
  using Target = RenderTarget;
  // Reads back a frame target by its label ("disp a", "uvm", "l2", ...) or "occluder".
  std::expected<Target, std::string> read_target(std::string_view label);
  // Current bytes of a host-written buffer by label ("uniforms", "ops", "p disp h", ...).
  std::expected<std::vector<uint8_t>, std::string> buffer_bytes(std::string_view label) const;
  uint64_t objects_created() const;  // Vulkan objects made so far (memory included)
  uint64_t region_capacity() const;  // vertices "region vb" holds
  uint32_t occluder_side() const;
  uint32_t max_side() const;  // largest frame side the device takes
  bool has_timestamps() const;
  uint32_t sub_texel_bits() const;  // sampler sub-texel precision of the device
  std::string device_name() const;
  // Passes recorded by the last frame that reached the GPU, in order.
  std::vector<Pass> last_passes() const;
  // Output pixels the last frame's final pass ran the face stages on (x, y, width, height); none
  // when the whole frame took the short path of the warp and the whole-frame finish alone.
  std::optional<std::array<uint32_t, 4>> last_face_area() const;
  // Device time of each pass of the last frame, in the order of last_passes (pass_timestamps on).
  std::vector<float> last_pass_ms() const;

  // Reference for benchmarks: uploads the frame, copies it to the output texture and reads it back
  // through the same buffers and targets as render_frame, with no shader work.
  std::expected<void, std::string> copy_frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h);

 private:
  struct State;
  explicit VulkanSink(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace vz::graph
