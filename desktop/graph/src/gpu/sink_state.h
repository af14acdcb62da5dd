#pragma once
// The GPU sink's state and the tables its files share: the pipelines, the frame targets, the
// parameter blocks and the timestamp queries. Internal to vz_graph's GPU renderer; a VulkanSink
// is used by one thread at a time, so nothing here locks.
//
// The state's work lives in one file a job: device.cpp (instance, device, release), memory.cpp
// (buffers and images), pipelines.cpp (shaders, layouts, pipelines and final variants),
// resources.cpp (what every frame size shares), targets.cpp (the per-size targets and bind groups),
// commands.cpp (barriers, uploads, submission), passes.cpp (a frame's passes), readback.cpp (the
// frame, the timestamps and the inspected targets back to the host).
#include <shaderc/shaderc.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame_input_check.h"
#include "gpu/vulkan.h"
#include "vz/graph/gpu.h"
#include "vz/graph/passes.h"

namespace vz::graph::gpu {

constexpr uint32_t kOccluderSide = 256;
constexpr uint64_t kRegionCapacity = 8192;
constexpr std::size_t kOpsBytes = 1040;
constexpr std::size_t kMeshBytes = kGraphPointCount * sizeof(Vertex);

enum Pipe { kAttr, kRegions, kBlur, kBlur2, kDisp, kDown, kBilat, kFinal, kPipeCount };
constexpr std::array<const char*, kPipeCount> kPipeLabels = {"attr", "regions", "blur",  "blur2",
                                                             "disp", "down",    "bilat", "final"};

// How a pipeline is built: its shaders, target formats, vertex input and blending.
struct PipeSpec {
  Pipe pipe = kAttr;
  VkShaderModule vs = VK_NULL_HANDLE;
  const char* module = "";
  const char* fs = "";
  std::vector<VkFormat> formats;
  bool mesh = false;
  bool max_blend = false;
};

// Final pipeline variants kept between frames; a frame that finds more starts the cache again.
constexpr std::size_t kMaxFinalVariants = 32;

// The bind groups' pipelines, by group number less one: a pass binds the pipeline of its group.
constexpr std::size_t kGroupCount = 13;
constexpr std::array<Pipe, kGroupCount> kGroupPipes = {kAttr, kRegions, kBlur,  kDisp, kBlur2, kBlur2, kDown,
                                                       kDown, kBilat,   kBilat, kBlur, kBlur,  kFinal};
static_assert(
    [] {
      for (const PassRow& row : kPasses) {
        if (row.group < 1 || row.group > kGroupCount) return false;
      }
      return true;
    }(),
    "every pass names one of the bind groups");

enum Param { kPDispH, kPDispV, kPRegH, kPRegV, kPBilat1, kPBilat2, kPGH, kPGV, kParamCount };
constexpr std::array<const char*, kParamCount> kParamLabels = {"p disp h", "p disp v", "p reg h", "p reg v",
                                                               "p bilat1", "p bilat2", "p g h",   "p g v"};

struct FrameTargets {
  PerTarget<Image> images;
  Buffer upload;    // "src upload": the incoming frame
  Buffer readback;  // "readback": padded row x height
  VkDescriptorPool pool = VK_NULL_HANDLE;
  std::array<VkDescriptorSet, kGroupCount> sets{};
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t padded_row = 0;
};

// Queries 0 and 1 time the frame; with pass timestamps, pass n (pass_number) is timed by queries 2n
// and 2n + 1.
struct Timestamps {
  VkQueryPool pool = VK_NULL_HANDLE;
  Buffer resolve;  // "ts resolve"
  Buffer read;     // "ts read"
  float period = 1;
  uint32_t valid_bits = 64;
  uint32_t count = 2;
};
constexpr uint32_t kPassQueries = 2 + 2 * kPassCount;

inline uint32_t half_of(uint32_t v, uint32_t d) { return std::max(1u, (v + d - 1) / d); }

struct DeviceCandidate {
  VkPhysicalDevice device = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  VkPhysicalDeviceProperties props{};
  VkQueueFamilyProperties family{};
};

// The first Vulkan 1.3 device with a graphics queue, by kind: discrete, integrated, other, virtual,
// CPU; count receives the number of devices. Throws when the devices cannot be listed.
std::optional<DeviceCandidate> best_device(VkInstance instance, uint32_t& count);

}  // namespace vz::graph::gpu

namespace vz::graph {

struct VulkanSink::State {
  using Buffer = gpu::Buffer;
  using Image = gpu::Image;
  using FrameTargets = gpu::FrameTargets;
  using Pipe = gpu::Pipe;
  using PipeSpec = gpu::PipeSpec;
  using Timestamps = gpu::Timestamps;

  GpuOptions options;
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  PFN_vkSetDebugUtilsObjectNameEXT set_name = nullptr;
  PFN_vkDestroyDebugUtilsMessengerEXT destroy_messenger = nullptr;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory_props{};
  std::string device_name;
  uint32_t max_side = 0;
  uint32_t sub_texel_bits = 0;
  uint32_t queue_family = 0;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;

  std::vector<VkShaderModule> modules;
  std::array<VkDescriptorSetLayout, gpu::kPipeCount> set_layouts{};
  std::array<VkPipelineLayout, gpu::kPipeCount> layouts{};
  std::array<VkPipeline, gpu::kPipeCount> pipelines{};
  PipeSpec final_spec;
  VkShaderModule final_fs = VK_NULL_HANDLE;
  std::map<uint32_t, VkPipeline> final_variants;  // by the stages they carry
  VkSampler sampler = VK_NULL_HANDLE;

  Buffer uniforms, ops;
  std::array<Buffer, gpu::kParamCount> params;
  Buffer warp_vb, uv_vb, region_vb, warp_idx;
  uint64_t region_capacity = 0;
  uint32_t index_count = 0;

  std::optional<Timestamps> ts;
  Image occluder;
  Buffer occluder_upload;
  uint32_t occ_side = 0;
  bool occluder_needs_clear = false;

  std::optional<FrameTargets> targets;
  std::optional<float> last_ms;
  uint64_t created = 0;
  uint64_t allocations = 0;
  std::vector<Pass> last_passes;
  std::vector<float> last_pass_ms;
  std::optional<std::array<uint32_t, 4>> last_face_area;

  ~State() { release(); }

  // Instance and device (device.cpp).
  void release();
  void create_instance();
  static VKAPI_ATTR VkBool32 VKAPI_CALL on_debug(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                 VkDebugUtilsMessageTypeFlagsEXT,
                                                 const VkDebugUtilsMessengerCallbackDataEXT* data, void* user);
  void pick_device();
  void create_device();

  // Buffers and images (memory.cpp).
  void destroy(Buffer& b);
  void destroy(Image& i);
  VkResult allocate(const VkMemoryAllocateInfo& info, VkDeviceMemory* memory);
  template <typename H>
  void name(H handle, VkObjectType type, const std::string& label) {
    if (!set_name || handle == VK_NULL_HANDLE) return;
    VkDebugUtilsObjectNameInfoEXT info =
        gpu::vk_struct<VkDebugUtilsObjectNameInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT);
    info.objectType = type;
    info.objectHandle = reinterpret_cast<uint64_t>(handle);
    info.pObjectName = label.c_str();
    set_name(device, &info);
  }
  uint32_t memory_type(uint32_t bits, VkMemoryPropertyFlags want, VkMemoryPropertyFlags prefer = 0);
  // host: mapped for the CPU (coherent); otherwise device-local when the device has it.
  // A buffer that is complete or, after a throw, nothing at all.
  Buffer make_buffer(const std::string& label, VkDeviceSize size, VkBufferUsageFlags usage, bool host,
                     bool cached = false);
  void fill_buffer(Buffer& b, const std::string& label, VkDeviceSize size, VkBufferUsageFlags usage, bool host,
                   bool cached);
  // An image with its view that is complete or, after a throw, nothing at all.
  Image make_image(const std::string& label, uint32_t w, uint32_t h, VkFormat format, VkImageUsageFlags usage);
  void fill_image(Image& i, const std::string& label, uint32_t w, uint32_t h, VkFormat format, VkImageUsageFlags usage);

  // Shaders, layouts and pipelines (pipelines.cpp).
  VkShaderModule compile(shaderc_compiler_t compiler, const std::string& text, const char* module_label,
                         const char* entry, shaderc_shader_kind kind);
  // Each pipeline's set layout holds exactly the bindings its bind groups name.
  void create_layouts();
  void create_pipelines();
  // A graphics pipeline of a PipeSpec with its fragment stage, specialised when info is given.
  VkPipeline build_pipeline(const PipeSpec& s, VkShaderModule fs, const VkSpecializationInfo* info_fs);
  // The final pipeline carrying these stages, built on first use and kept.
  VkPipeline final_variant(uint32_t stages);

  // What every frame size shares (resources.cpp).
  void create_fixed_resources();
  struct OccluderTexture {
    Image image;
    Buffer upload;
  };
  // The occluder texture of a side with its upload buffer, complete or, after a throw, nothing.
  OccluderTexture make_occluder(uint32_t side);
  void set_occluder(const OccluderTexture& made);

  // The per-size targets and their bind groups (targets.cpp).
  // The per-size targets, complete or, after a throw, nothing: a frame never meets a half-made set.
  FrameTargets make_targets(uint32_t w, uint32_t h);
  void fill_targets(FrameTargets& t, uint32_t w, uint32_t h);
  void destroy(FrameTargets& t);
  void drop_targets();
  void ensure_targets(uint32_t w, uint32_t h);
  // After a failed recording: the command buffer is reset at the start of every frame, and every
  // image is cleared again before use, so the next frame starts clean.
  void forget_layouts();

  // Recording and submission (commands.cpp).
  // Moves an image to a new layout; the barrier covers any earlier use.
  void transition(Image& img, VkImageLayout to, VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access);
  void to_sampled(Image& img);
  void buffer_barrier(VkPipelineStageFlags2 src, VkAccessFlags2 src_access, VkPipelineStageFlags2 dst,
                      VkAccessFlags2 dst_access);
  void clear_to_zero(Image& img);
  void upload(Image& img, const Buffer& from);
  void begin_commands();
  // Submits the recorded commands and waits for them: "GPU: ..." when the device fails.
  std::expected<void, std::string> submit_and_wait();

  // A frame's passes (passes.cpp).
  // One dynamic-rendering pass of its row's bind group and pipeline: clears its outputs to 0 over
  // the whole attachment and stores them; the scissor, when given, limits what the draw writes.
  template <typename Draw>
  void pass(const PassRow& row, std::optional<VkRect2D> scissor, Draw&& draw);
  void write_inputs(std::span<const uint8_t> pixels, const RenderInput& in, uint32_t w, uint32_t h);
  static VkRect2D vk_rect(const std::array<uint32_t, 4>& r) { return {{int32_t(r[0]), int32_t(r[1])}, {r[2], r[3]}}; }
  std::expected<void, std::string> frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h, const RenderInput& in);
  std::expected<void, std::string> copy_frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h);
  // Fails with why the device cannot take this frame (and input).
  [[nodiscard]] std::expected<void, core::Error> frame_error(std::size_t len, uint32_t w, uint32_t h,
                                                             const RenderInput* in) const {
    return frame_input_error(len, w, h, in, max_side, "GPU", "the device's largest texture side");
  }

  // Back to the host (readback.cpp).
  // Records the copy of "out" into "readback", made visible to the host.
  void record_readback(uint32_t w, uint32_t h);
  // Copies the finished frame from "readback" into the caller's pixels.
  std::expected<void, std::string> read_back(std::span<uint8_t> pixels, uint32_t w, uint32_t h);
  // The last frame's device time (last_ms) and, with pass timestamps, each pass's (last_pass_ms).
  std::expected<void, std::string> read_timestamps();
};

}  // namespace vz::graph
