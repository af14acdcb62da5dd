#include "vz/graph/gpu.h"

#include <shaderc/shaderc.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "frame_input_check.h"
#include "gpu_shader_texts.h"
#include "vz/graph/final_variant.h"
#include "vz/graph/face.h"
#include "vz/graph/frame.h"

namespace vz::graph {

const std::array<uint16_t, 9> kLidUpPoints = {263, 466, 388, 387, 386, 385, 384, 398, 362};
const std::array<uint16_t, 9> kLidLoPoints = {263, 249, 390, 373, 374, 380, 381, 382, 362};

std::string lid_glsl(std::string_view name, std::span<const uint16_t, 9> indices) {
  const CanonicalFace& face = canonical_face();
  std::string points;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const uint16_t index = std::min<uint16_t>(indices[i], kMeshPointCount - 1);
    char buf[64];
    std::snprintf(buf, sizeof buf, "vec2(%.4f, %.4f)", face.points[index].x, face.points[index].y);
    if (i > 0) points += ", ";
    points += buf;
  }
  return "const vec2 " + std::string(name) + "[9] = vec2[9](" + points + ");\n";
}

std::string shader_failure_text(std::string_view module, std::string_view entry, std::optional<int> status,
                                std::string_view message) {
  std::string why(message);
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  if (why.empty()) {
    switch (status.value_or(shaderc_compilation_status_null_result_object)) {
      case shaderc_compilation_status_invalid_stage: why = "the compiler couldn't tell the shader stage"; break;
      case shaderc_compilation_status_compilation_error: why = "the compiler gave no reason"; break;
      case shaderc_compilation_status_internal_error: why = "the compiler failed inside (out of memory?)"; break;
      case shaderc_compilation_status_null_result_object: why = "out of memory for the compiler's result"; break;
      case shaderc_compilation_status_invalid_assembly: why = "invalid assembly"; break;
      case shaderc_compilation_status_validation_error: why = "the compiled code didn't validate"; break;
      case shaderc_compilation_status_transformation_error: why = "the compiler's optimiser failed"; break;
      case shaderc_compilation_status_configuration_error: why = "the compiler's options were refused"; break;
      default: why = "the compiler's status " + std::to_string(*status); break;
    }
  }
  return "shader " + std::string(module) + " (" + std::string(entry) + "): " + why;
}

std::string_view shader_prelude() { return shader_texts::kPrelude; }
std::string_view shader_passes_body() { return shader_texts::kPasses; }
std::string_view shader_final_body() { return shader_texts::kFinal; }

std::string passes_shader_text() { return std::string(shader_prelude()) + std::string(shader_passes_body()); }

std::string final_shader_text() {
  return std::string(shader_prelude()) + lid_glsl("LID_UP", kLidUpPoints) + lid_glsl("LID_LO", kLidLoPoints) +
         std::string(shader_final_body());
}

namespace {

constexpr uint32_t kOccluderSide = 256;
constexpr uint64_t kRegionCapacity = 8192;
constexpr std::size_t kOpsBytes = 1040;
constexpr std::size_t kMeshBytes = kGraphPointCount * sizeof(Vertex);

// Set-up and frame steps report a failed Vulkan call by throwing this; the public entry points turn
// it back into an error value. Nothing throws across a Vulkan callback.
struct VkFail {
  std::string text;
};

const char* result_name(VkResult r) {
  switch (r) {
    case VK_SUCCESS: return "VK_SUCCESS";
    case VK_NOT_READY: return "VK_NOT_READY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_MEMORY_MAP_FAILED: return "VK_ERROR_MEMORY_MAP_FAILED";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS: return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
    default: return nullptr;
  }
}

std::string result_text(VkResult r) {
  if (const char* name = result_name(r)) return name;
  return "VkResult " + std::to_string(static_cast<int>(r));
}

// A Vulkan info struct, zeroed, with its type set.
template <typename T>
T vk_struct(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

void check(VkResult r, const char* what) {
  if (r != VK_SUCCESS) throw VkFail{std::string(what) + ": " + result_text(r)};
}

struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;   // host-written buffers stay mapped
  VkDeviceSize size = 0;
};

struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  uint32_t width = 0;
  uint32_t height = 0;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
};

enum Pipe { kAttr, kRegions, kBlur, kBlur2, kDisp, kDown, kBilat, kFinal, kPipeCount };
constexpr std::array<const char*, kPipeCount> kPipeLabels = {"attr", "regions", "blur", "blur2",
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

// Frame targets in a fixed order.
enum Tgt { kSrc, kOut, kDispA, kDispB, kDispT, kUvm, kRa, kRb, kTa, kTb, kBa, kBb, kS2, kL1, kS4, kL2, kG4a, kG4, kTgtCount };
constexpr std::array<const char*, kTgtCount> kTgtLabels = {"src", "out", "disp a", "disp b", "disp", "uvm",
                                                           "ra",  "rb",  "ta",     "tb",     "ba",   "bb",
                                                           "s2",  "l1",  "s4",     "l2",     "g4a",  "g4"};

enum Param { kPDispH, kPDispV, kPRegH, kPRegV, kPBilat1, kPBilat2, kPGH, kPGV, kParamCount };
constexpr std::array<const char*, kParamCount> kParamLabels = {"p disp h", "p disp v", "p reg h", "p reg v",
                                                               "p bilat1", "p bilat2", "p g h",   "p g v"};

struct FrameTargets {
  std::array<Image, kTgtCount> images;
  Buffer upload;     // "src upload": the incoming frame
  Buffer readback;   // "readback": padded row x height
  VkDescriptorPool pool = VK_NULL_HANDLE;
  std::array<VkDescriptorSet, 13> sets{};
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t padded_row = 0;
};

// Queries 0 and 1 time the frame; with pass timestamps, pass n is timed by queries 2n and 2n + 1.
struct Timestamps {
  VkQueryPool pool = VK_NULL_HANDLE;
  Buffer resolve;   // "ts resolve"
  Buffer read;      // "ts read"
  float period = 1;
  uint32_t valid_bits = 64;
  uint32_t count = 2;
};
constexpr uint32_t kPassQueries = 2 + 2 * 14;

uint32_t half_of(uint32_t v, uint32_t d) { return std::max(1u, (v + d - 1) / d); }

struct DeviceCandidate {
  VkPhysicalDevice device = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  VkPhysicalDeviceProperties props{};
  VkQueueFamilyProperties family{};
};

// The first Vulkan 1.3 device with a graphics queue, by kind: discrete, integrated, other, virtual,
// CPU; count receives the number of devices. Throws when the devices cannot be listed.
std::optional<DeviceCandidate> best_device(VkInstance instance, uint32_t& count) {
  count = 0;
  const VkResult r = vkEnumeratePhysicalDevices(instance, &count, nullptr);
  if (r != VK_SUCCESS) throw VkFail{"no GPU adapter: " + result_text(r)};
  std::vector<VkPhysicalDevice> all(count);
  vkEnumeratePhysicalDevices(instance, &count, all.data());
  auto rank = [](VkPhysicalDeviceType t) {
    switch (t) {
      case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
      case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
      case VK_PHYSICAL_DEVICE_TYPE_OTHER: return 2;
      case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 3;
      default: return 4;
    }
  };
  std::optional<DeviceCandidate> best;
  for (VkPhysicalDevice d : all) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(d, &props);
    if (props.apiVersion < VK_API_VERSION_1_3) continue;
    uint32_t nq = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(d, &nq, nullptr);
    std::vector<VkQueueFamilyProperties> families(nq);
    vkGetPhysicalDeviceQueueFamilyProperties(d, &nq, families.data());
    for (uint32_t q = 0; q < nq; ++q) {
      if (!(families[q].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
      if (!best || rank(props.deviceType) < rank(best->props.deviceType)) best = DeviceCandidate{d, q, props, families[q]};
      break;
    }
  }
  return best;
}

}  // namespace

struct VulkanSink::State {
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
  std::array<VkDescriptorSetLayout, kPipeCount> set_layouts{};
  std::array<VkPipelineLayout, kPipeCount> layouts{};
  std::array<VkPipeline, kPipeCount> pipelines{};
  PipeSpec final_spec;
  VkShaderModule final_fs = VK_NULL_HANDLE;
  std::map<uint32_t, VkPipeline> final_variants;   // by the stages they carry
  VkSampler sampler = VK_NULL_HANDLE;

  Buffer uniforms, ops;
  std::array<Buffer, kParamCount> params;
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
  std::vector<int> last_passes;
  std::vector<float> last_pass_ms;
  std::optional<std::array<uint32_t, 4>> last_face_area;

  ~State() { release(); }

  void release() {
    if (device) vkDeviceWaitIdle(device);
    drop_targets();
    if (device) {
      destroy(occluder);
      destroy(occluder_upload);
      if (ts) {
        vkDestroyQueryPool(device, ts->pool, nullptr);
        destroy(ts->resolve);
        destroy(ts->read);
        ts.reset();
      }
      for (Buffer* b : {&uniforms, &ops, &warp_vb, &uv_vb, &region_vb, &warp_idx}) destroy(*b);
      for (Buffer& b : params) destroy(b);
      vkDestroySampler(device, sampler, nullptr);
      for (VkPipeline p : pipelines) vkDestroyPipeline(device, p, nullptr);
      for (auto& [bits, p] : final_variants) vkDestroyPipeline(device, p, nullptr);
      for (VkPipelineLayout l : layouts) vkDestroyPipelineLayout(device, l, nullptr);
      for (VkDescriptorSetLayout l : set_layouts) vkDestroyDescriptorSetLayout(device, l, nullptr);
      for (VkShaderModule m : modules) vkDestroyShaderModule(device, m, nullptr);
      vkDestroyFence(device, fence, nullptr);
      vkDestroyCommandPool(device, command_pool, nullptr);
      vkDestroyDevice(device, nullptr);
      device = VK_NULL_HANDLE;
    }
    if (instance) {
      if (messenger && destroy_messenger) destroy_messenger(instance, messenger, nullptr);
      vkDestroyInstance(instance, nullptr);
      instance = VK_NULL_HANDLE;
    }
  }

  void destroy(Buffer& b) {
    if (b.mapped) vkUnmapMemory(device, b.memory);
    vkDestroyBuffer(device, b.buffer, nullptr);
    vkFreeMemory(device, b.memory, nullptr);
    b = {};
  }

  void destroy(Image& i) {
    vkDestroyImageView(device, i.view, nullptr);
    vkDestroyImage(device, i.image, nullptr);
    vkFreeMemory(device, i.memory, nullptr);
    i = {};
  }

  void destroy(FrameTargets& t) {
    for (Image& i : t.images) destroy(i);
    destroy(t.upload);
    destroy(t.readback);
    vkDestroyDescriptorPool(device, t.pool, nullptr);
    t.pool = VK_NULL_HANDLE;
  }

  void drop_targets() {
    if (!targets || !device) return;
    destroy(*targets);
    targets.reset();
  }

  VkResult allocate(const VkMemoryAllocateInfo& info, VkDeviceMemory* memory) {
    ++allocations;
    if (options.fail_allocation && options.fail_allocation(allocations)) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    return vkAllocateMemory(device, &info, nullptr, memory);
  }

  template <typename H>
  void name(H handle, VkObjectType type, const std::string& label) {
    if (!set_name || handle == VK_NULL_HANDLE) return;
    VkDebugUtilsObjectNameInfoEXT info = vk_struct<VkDebugUtilsObjectNameInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT);
    info.objectType = type;
    info.objectHandle = reinterpret_cast<uint64_t>(handle);
    info.pObjectName = label.c_str();
    set_name(device, &info);
  }

  uint32_t memory_type(uint32_t bits, VkMemoryPropertyFlags want, VkMemoryPropertyFlags prefer = 0) {
    for (int pass = 0; pass < 2; ++pass) {
      const VkMemoryPropertyFlags flags = pass == 0 ? (want | prefer) : want;
      for (uint32_t i = 0; i < memory_props.memoryTypeCount; ++i) {
        if ((bits & (1u << i)) && (memory_props.memoryTypes[i].propertyFlags & flags) == flags) return i;
      }
    }
    throw VkFail{"no suitable memory type"};
  }

  // host: mapped for the CPU (coherent); otherwise device-local when the device has it.
  // A buffer that is complete or, after a throw, nothing at all.
  Buffer make_buffer(const std::string& label, VkDeviceSize size, VkBufferUsageFlags usage, bool host,
                     bool cached = false) {
    Buffer b;
    try {
      fill_buffer(b, label, size, usage, host, cached);
    } catch (const VkFail&) {
      destroy(b);
      throw;
    }
    return b;
  }

  void fill_buffer(Buffer& b, const std::string& label, VkDeviceSize size, VkBufferUsageFlags usage, bool host,
                   bool cached) {
    b.size = size;
    VkBufferCreateInfo info = vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    check(vkCreateBuffer(device, &info, nullptr, &b.buffer), "vkCreateBuffer");
    ++created;
    name(b.buffer, VK_OBJECT_TYPE_BUFFER, label);
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device, b.buffer, &req);
    VkMemoryAllocateInfo alloc = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex =
        host ? memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                           cached ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT : 0)
             : memory_type(req.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    const VkResult r = allocate(alloc, &b.memory);
    if (r != VK_SUCCESS) b.memory = VK_NULL_HANDLE;
    check(r, "vkAllocateMemory");
    ++created;
    name(b.memory, VK_OBJECT_TYPE_DEVICE_MEMORY, label);
    check(vkBindBufferMemory(device, b.buffer, b.memory, 0), "vkBindBufferMemory");
    if (host && !cached) check(vkMapMemory(device, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped), "vkMapMemory");
  }

  // An image with its view that is complete or, after a throw, nothing at all.
  Image make_image(const std::string& label, uint32_t w, uint32_t h, VkFormat format, VkImageUsageFlags usage) {
    Image i;
    try {
      fill_image(i, label, w, h, format, usage);
    } catch (const VkFail&) {
      destroy(i);
      throw;
    }
    return i;
  }

  void fill_image(Image& i, const std::string& label, uint32_t w, uint32_t h, VkFormat format,
                  VkImageUsageFlags usage) {
    i.format = format;
    i.width = w;
    i.height = h;
    VkImageCreateInfo info = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {w, h, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    check(vkCreateImage(device, &info, nullptr, &i.image), "vkCreateImage");
    ++created;
    name(i.image, VK_OBJECT_TYPE_IMAGE, label);
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(device, i.image, &req);
    VkMemoryAllocateInfo alloc = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = memory_type(req.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    const VkResult r = allocate(alloc, &i.memory);
    if (r != VK_SUCCESS) i.memory = VK_NULL_HANDLE;
    check(r, "vkAllocateMemory");
    ++created;
    name(i.memory, VK_OBJECT_TYPE_DEVICE_MEMORY, label);
    check(vkBindImageMemory(device, i.image, i.memory, 0), "vkBindImageMemory");
    VkImageViewCreateInfo view = vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view.image = i.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    check(vkCreateImageView(device, &view, nullptr, &i.view), "vkCreateImageView");
    ++created;
    name(i.view, VK_OBJECT_TYPE_IMAGE_VIEW, label);
  }

  // ---- set-up ----

  void create_instance() {
    VkApplicationInfo app = vk_struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "vz-graph";
    app.apiVersion = VK_API_VERSION_1_3;

    uint32_t count = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> exts(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, exts.data());
    const bool debug_utils = std::any_of(exts.begin(), exts.end(), [](const VkExtensionProperties& e) {
      return std::strcmp(e.extensionName, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0;
    });
    std::vector<const char*> enabled;
    if (debug_utils) enabled.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    std::vector<const char*> layers;
    if (options.validation) layers.push_back("VK_LAYER_KHRONOS_validation");

    VkInstanceCreateInfo info = vk_struct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = static_cast<uint32_t>(enabled.size());
    info.ppEnabledExtensionNames = enabled.data();
    info.enabledLayerCount = static_cast<uint32_t>(layers.size());
    info.ppEnabledLayerNames = layers.data();
    const VkResult r = vkCreateInstance(&info, nullptr, &instance);
    if (r != VK_SUCCESS) {
      instance = VK_NULL_HANDLE;
      throw VkFail{"no GPU adapter: cannot create a Vulkan instance (" + result_text(r) + ")"};
    }
    ++created;
    if (!debug_utils) return;
    set_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
        vkGetInstanceProcAddr(instance, "vkSetDebugUtilsObjectNameEXT"));
    destroy_messenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    auto create_messenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
    if (!options.on_message || !create_messenger) return;
    VkDebugUtilsMessengerCreateInfoEXT m = vk_struct<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    m.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    m.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    m.pfnUserCallback = &State::on_debug;
    m.pUserData = this;
    check(create_messenger(instance, &m, nullptr, &messenger), "vkCreateDebugUtilsMessengerEXT");
    ++created;
  }

  static VKAPI_ATTR VkBool32 VKAPI_CALL on_debug(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                 VkDebugUtilsMessageTypeFlagsEXT,
                                                 const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
    auto* self = static_cast<State*>(user);
    if (self->options.on_message && data && data->pMessage) self->options.on_message(data->pMessage);
    return VK_FALSE;
  }

  void pick_device() {
    uint32_t count = 0;
    const std::optional<DeviceCandidate> best = best_device(instance, count);
    if (!best) {
      throw VkFail{"no GPU adapter: none of the " + std::to_string(count) +
                   " Vulkan devices offers Vulkan 1.3 with a graphics queue"};
    }
    physical = best->device;
    queue_family = best->queue_family;
    device_name = best->props.deviceName;
    max_side = best->props.limits.maxImageDimension2D;
    sub_texel_bits = best->props.limits.subTexelPrecisionBits;
    if (options.timestamps && best->family.timestampValidBits > 0) {
      ts.emplace();
      ts->period = best->props.limits.timestampPeriod;
      ts->valid_bits = best->family.timestampValidBits;
    }
    vkGetPhysicalDeviceMemoryProperties(physical, &memory_props);
  }

  void create_device() {
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo q = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    q.queueFamilyIndex = queue_family;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    VkPhysicalDeviceVulkan13Features f13 = vk_struct<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    f13.dynamicRendering = VK_TRUE;
    f13.synchronization2 = VK_TRUE;
    VkDeviceCreateInfo info = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    info.pNext = &f13;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &q;
    check(vkCreateDevice(physical, &info, nullptr, &device), "vkCreateDevice");
    ++created;
    name(device, VK_OBJECT_TYPE_DEVICE, "vz-graph");
    vkGetDeviceQueue(device, queue_family, 0, &queue);
    name(queue, VK_OBJECT_TYPE_QUEUE, "vz-graph");

    VkCommandPoolCreateInfo pool = vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    pool.queueFamilyIndex = queue_family;
    check(vkCreateCommandPool(device, &pool, nullptr, &command_pool), "vkCreateCommandPool");
    ++created;
    VkCommandBufferAllocateInfo cb = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    cb.commandPool = command_pool;
    cb.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cb.commandBufferCount = 1;
    check(vkAllocateCommandBuffers(device, &cb, &cmd), "vkAllocateCommandBuffers");
    ++created;
    name(cmd, VK_OBJECT_TYPE_COMMAND_BUFFER, "frame");
    VkFenceCreateInfo fi = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    check(vkCreateFence(device, &fi, nullptr, &fence), "vkCreateFence");
    ++created;
    name(fence, VK_OBJECT_TYPE_FENCE, "frame");
  }

  VkShaderModule compile(shaderc_compiler_t compiler, const std::string& text, const char* module_label,
                         const char* entry, shaderc_shader_kind kind) {
    shaderc_compile_options_t opts = shaderc_compile_options_initialize();
    shaderc_compile_options_set_target_env(opts, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_3);
    const std::string macro = std::string("ENTRY_") + entry;
    shaderc_compile_options_add_macro_definition(opts, macro.data(), macro.size(), "1", 1);
    shaderc_compilation_result_t res =
        shaderc_compile_into_spv(compiler, text.data(), text.size(), kind, module_label, "main", opts);
    shaderc_compile_options_release(opts);
    if (!res) throw VkFail{shader_failure_text(module_label, entry, std::nullopt, {})};
    if (const shaderc_compilation_status status = shaderc_result_get_compilation_status(res);
        status != shaderc_compilation_status_success) {
      const char* message = shaderc_result_get_error_message(res);
      std::string msg = shader_failure_text(module_label, entry, status, message ? message : "");
      shaderc_result_release(res);
      throw VkFail{msg};
    }
    VkShaderModuleCreateInfo info = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    info.codeSize = shaderc_result_get_length(res);
    info.pCode = reinterpret_cast<const uint32_t*>(shaderc_result_get_bytes(res));
    VkShaderModule module = VK_NULL_HANDLE;
    const VkResult r = vkCreateShaderModule(device, &info, nullptr, &module);
    shaderc_result_release(res);
    check(r, "vkCreateShaderModule");
    ++created;
    modules.push_back(module);
    name(module, VK_OBJECT_TYPE_SHADER_MODULE, std::string(module_label) + " " + entry);
    return module;
  }

  // Each pipeline's set layout holds exactly the bindings its bind groups name.
  void create_layouts() {
    const VkDescriptorType ubo = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    const VkDescriptorType smp = VK_DESCRIPTOR_TYPE_SAMPLER;
    const VkDescriptorType tex = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    std::array<std::vector<std::pair<uint32_t, VkDescriptorType>>, kPipeCount> table;
    table[kAttr] = {{0, ubo}};
    table[kRegions] = {{0, ubo}};
    table[kBlur] = {{1, smp}, {2, tex}, {4, ubo}};
    table[kBlur2] = {{1, smp}, {2, tex}, {3, tex}, {4, ubo}};
    table[kDisp] = {{0, ubo}, {1, smp}, {2, tex}, {4, ubo}, {5, ubo}};
    table[kDown] = {{1, smp}, {2, tex}};
    table[kBilat] = {{1, smp}, {2, tex}, {4, ubo}};
    table[kFinal] = {{0, ubo}, {1, smp}};
    for (uint32_t b = 2; b <= 12; ++b) table[kFinal].push_back({b, tex});
    for (int p = 0; p < kPipeCount; ++p) {
      std::vector<VkDescriptorSetLayoutBinding> bindings;
      for (auto [binding, type] : table[p]) {
        VkDescriptorSetLayoutBinding b{};
        b.binding = binding;
        b.descriptorType = type;
        b.descriptorCount = 1;
        b.stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
        bindings.push_back(b);
      }
      VkDescriptorSetLayoutCreateInfo info = vk_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
      info.bindingCount = static_cast<uint32_t>(bindings.size());
      info.pBindings = bindings.data();
      check(vkCreateDescriptorSetLayout(device, &info, nullptr, &set_layouts[p]), "vkCreateDescriptorSetLayout");
      ++created;
      name(set_layouts[p], VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, kPipeLabels[p]);
      VkPipelineLayoutCreateInfo pl = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
      pl.setLayoutCount = 1;
      pl.pSetLayouts = &set_layouts[p];
      check(vkCreatePipelineLayout(device, &pl, nullptr, &layouts[p]), "vkCreatePipelineLayout");
      ++created;
      name(layouts[p], VK_OBJECT_TYPE_PIPELINE_LAYOUT, kPipeLabels[p]);
    }
  }

  void create_pipelines() {
    shaderc_compiler_t compiler = shaderc_compiler_initialize();
    if (!compiler) throw VkFail{"the shader compiler could not start"};
    struct Release {
      shaderc_compiler_t c;
      ~Release() { shaderc_compiler_release(c); }
    } release_compiler{compiler};

    const std::string passes = passes_shader_text();
    const std::string final_text = final_shader_text();
    const VkShaderModule vs_full = compile(compiler, passes, "passes", "vs_full", shaderc_vertex_shader);
    const VkShaderModule vs_mesh = compile(compiler, passes, "passes", "vs_mesh", shaderc_vertex_shader);
    const VkShaderModule vs_gauss = compile(compiler, passes, "passes", "vs_gauss", shaderc_vertex_shader);
    const VkShaderModule vs_final = compile(compiler, final_text, "final", "vs_final", shaderc_vertex_shader);
    const VkFormat f16 = VK_FORMAT_R16G16B16A16_SFLOAT;
    const VkFormat u8 = VK_FORMAT_R8G8B8A8_UNORM;
    const std::array<PipeSpec, kPipeCount> specs = {{
        {kAttr, vs_mesh, "passes", "fs_attr", {f16}, true, false},
        {kRegions, vs_mesh, "passes", "fs_regions", {u8, u8}, true, true},
        {kBlur, vs_gauss, "passes", "fs_blur", {f16}, false, false},
        {kBlur2, vs_gauss, "passes", "fs_blur2", {u8, u8}, false, false},
        {kDisp, vs_gauss, "passes", "fs_disp", {f16}, false, false},
        {kDown, vs_full, "passes", "fs_down", {f16}, false, false},
        {kBilat, vs_full, "passes", "fs_bilat", {f16}, false, false},
        {kFinal, vs_final, "final", "fs_final", {u8}, false, false},
    }};
    for (const PipeSpec& s : specs) {
      const VkShaderModule fs =
          compile(compiler, s.pipe == kFinal ? final_text : passes, s.module, s.fs, shaderc_fragment_shader);
      pipelines[s.pipe] = build_pipeline(s, fs, nullptr);
      name(pipelines[s.pipe], VK_OBJECT_TYPE_PIPELINE, kPipeLabels[s.pipe]);
      if (s.pipe == kFinal) {
        final_spec = s;
        final_fs = fs;
      }
    }
  }

  // A graphics pipeline of a PipeSpec with its fragment stage, specialised when info is given.
  VkPipeline build_pipeline(const PipeSpec& s, VkShaderModule fs, const VkSpecializationInfo* info_fs) {
    std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
    stages[0] = vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = s.vs;
    stages[0].pName = "main";
    stages[1] = vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fs;
    stages[1].pName = "main";
    stages[1].pSpecializationInfo = info_fs;

    VkVertexInputBindingDescription vb{0, sizeof(Vertex), VK_VERTEX_INPUT_RATE_VERTEX};
    std::array<VkVertexInputAttributeDescription, 3> attrs = {{
        {0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
        {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8},
        {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 24},
    }};
    VkPipelineVertexInputStateCreateInfo vi = vk_struct<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    if (s.mesh) {
      vi.vertexBindingDescriptionCount = 1;
      vi.pVertexBindingDescriptions = &vb;
      vi.vertexAttributeDescriptionCount = 3;
      vi.pVertexAttributeDescriptions = attrs.data();
    }
    VkPipelineInputAssemblyStateCreateInfo ia = vk_struct<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp = vk_struct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs = vk_struct<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms = vk_struct<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    std::vector<VkPipelineColorBlendAttachmentState> blends(s.formats.size());
    for (auto& b : blends) {
      b.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                         VK_COLOR_COMPONENT_A_BIT;
      if (s.max_blend) {
        b.blendEnable = VK_TRUE;
        b.srcColorBlendFactor = b.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
        b.srcAlphaBlendFactor = b.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        b.colorBlendOp = b.alphaBlendOp = VK_BLEND_OP_MAX;
      }
    }
    VkPipelineColorBlendStateCreateInfo cb = vk_struct<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    cb.attachmentCount = static_cast<uint32_t>(blends.size());
    cb.pAttachments = blends.data();
    const std::array<VkDynamicState, 2> dyn = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo ds = vk_struct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    ds.dynamicStateCount = 2;
    ds.pDynamicStates = dyn.data();
    VkPipelineRenderingCreateInfo rendering = vk_struct<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
    rendering.colorAttachmentCount = static_cast<uint32_t>(s.formats.size());
    rendering.pColorAttachmentFormats = s.formats.data();

    VkGraphicsPipelineCreateInfo info = vk_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.pNext = &rendering;
    info.stageCount = 2;
    info.pStages = stages.data();
    info.pVertexInputState = &vi;
    info.pInputAssemblyState = &ia;
    info.pViewportState = &vp;
    info.pRasterizationState = &rs;
    info.pMultisampleState = &ms;
    info.pColorBlendState = &cb;
    info.pDynamicState = &ds;
    info.layout = layouts[s.pipe];
    VkPipeline made = VK_NULL_HANDLE;
    check(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &made), "vkCreateGraphicsPipelines");
    ++created;
    return made;
  }

  // The final pipeline carrying these stages, built on first use and kept.
  VkPipeline final_variant(uint32_t stages) {
    if (auto found = final_variants.find(stages); found != final_variants.end()) return found->second;
    // One switch per stage, then SC_EXACT: the stages were chosen from this frame's uniforms.
    constexpr uint32_t kCount = kFinalStageCount + 1;
    std::array<VkBool32, kCount> values{};
    std::array<VkSpecializationMapEntry, kCount> entries{};
    for (uint32_t i = 0; i < kCount; ++i) {
      values[i] = i == kFinalStageCount ? 1u : (stages >> i) & 1u;
      entries[i] = {i, uint32_t(i * sizeof(VkBool32)), sizeof(VkBool32)};
    }
    VkSpecializationInfo info{};
    info.mapEntryCount = kCount;
    info.pMapEntries = entries.data();
    info.dataSize = sizeof(values);
    info.pData = values.data();
    const VkPipeline made = build_pipeline(final_spec, final_fs, &info);
    name(made, VK_OBJECT_TYPE_PIPELINE, "final " + std::to_string(stages));
    final_variants.emplace(stages, made);
    return made;
  }

  void create_fixed_resources() {
    VkSamplerCreateInfo si = vk_struct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    si.magFilter = si.minFilter = VK_FILTER_LINEAR;
    si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    si.minLod = 0;
    si.maxLod = 32;
    si.maxAnisotropy = 1;
    check(vkCreateSampler(device, &si, nullptr, &sampler), "vkCreateSampler");
    ++created;
    name(sampler, VK_OBJECT_TYPE_SAMPLER, "linear");

    for (int i = 0; i < kParamCount; ++i) {
      params[i] = make_buffer(kParamLabels[i], 16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, true);
    }
    const CanonicalFace& face = canonical_face();
    index_count = static_cast<uint32_t>(face.triangles.size());
    warp_idx = make_buffer("warp idx", index_count * sizeof(uint32_t), VK_BUFFER_USAGE_INDEX_BUFFER_BIT, true);
    std::memcpy(warp_idx.mapped, face.triangles.data(), index_count * sizeof(uint32_t));

    if (ts) {
      VkQueryPoolCreateInfo qi = vk_struct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
      qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
      ts->count = options.pass_timestamps ? kPassQueries : 2;
      qi.queryCount = ts->count;
      check(vkCreateQueryPool(device, &qi, nullptr, &ts->pool), "vkCreateQueryPool");
      ++created;
      name(ts->pool, VK_OBJECT_TYPE_QUERY_POOL, "ts");
      const VkDeviceSize bytes = VkDeviceSize(ts->count) * 8;
      ts->resolve = make_buffer("ts resolve", bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false);
      ts->read = make_buffer("ts read", bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true, true);
    }
    set_occluder(make_occluder(kOccluderSide));

    uniforms = make_buffer("uniforms", sizeof(Uniforms), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, true);
    ops = make_buffer("ops", kOpsBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, true);
    std::memset(ops.mapped, 0, kOpsBytes);
    warp_vb = make_buffer("warp vb", kMeshBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, true);
    uv_vb = make_buffer("uv vb", kMeshBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, true);
    std::memset(warp_vb.mapped, 0, kMeshBytes);
    std::memset(uv_vb.mapped, 0, kMeshBytes);
    region_vb = make_buffer("region vb", kRegionCapacity * sizeof(Vertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, true);
    region_capacity = kRegionCapacity;
  }

  struct OccluderTexture {
    Image image;
    Buffer upload;
  };

  // The occluder texture of a side with its upload buffer, complete or, after a throw, nothing.
  OccluderTexture make_occluder(uint32_t side) {
    OccluderTexture made;
    try {
      made.image = make_image("occluder", side, side, VK_FORMAT_R8G8B8A8_UNORM,
                              VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                  VK_IMAGE_USAGE_SAMPLED_BIT);
      made.upload =
          make_buffer("occluder upload", uint64_t(side) * side * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true);
    } catch (const VkFail&) {
      destroy(made.image);
      throw;
    }
    return made;
  }

  void set_occluder(const OccluderTexture& made) {
    destroy(occluder);
    destroy(occluder_upload);
    occluder = made.image;
    occluder_upload = made.upload;
    occ_side = made.image.width;
    occluder_needs_clear = true;
  }

  // ---- frame ----

  // The per-size targets, complete or, after a throw, nothing: a frame never meets a half-made set.
  FrameTargets make_targets(uint32_t w, uint32_t h) {
    FrameTargets t;
    try {
      fill_targets(t, w, h);
    } catch (const VkFail&) {
      destroy(t);
      throw;
    }
    return t;
  }

  void fill_targets(FrameTargets& t, uint32_t w, uint32_t h) {
    t.width = w;
    t.height = h;
    t.padded_row = (w * 4 + 255) / 256 * 256;
    const uint32_t hw = half_of(w, 2), hh = half_of(h, 2), qw = half_of(w, 4), qh = half_of(h, 4);
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    for (int i = 0; i < kTgtCount; ++i) {
      uint32_t tw = hw, th = hh;
      if (i == kSrc || i == kOut) tw = w, th = h;
      if (i == kS4 || i == kL2 || i == kG4a || i == kG4) tw = qw, th = qh;
      const bool u8 = i == kSrc || i == kOut || (i >= kRa && i <= kBb);
      t.images[i] = make_image(kTgtLabels[i], tw, th, u8 ? VK_FORMAT_R8G8B8A8_UNORM : VK_FORMAT_R16G16B16A16_SFLOAT, usage);
    }
    t.upload = make_buffer("src upload", uint64_t(w) * h * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true);
    t.readback = make_buffer("readback", uint64_t(t.padded_row) * h, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true, true);

    const std::array<VkDescriptorPoolSize, 3> sizes = {{{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 16},
                                                        {VK_DESCRIPTOR_TYPE_SAMPLER, 16},
                                                        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 24}}};
    VkDescriptorPoolCreateInfo pi = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    pi.maxSets = 13;
    pi.poolSizeCount = static_cast<uint32_t>(sizes.size());
    pi.pPoolSizes = sizes.data();
    check(vkCreateDescriptorPool(device, &pi, nullptr, &t.pool), "vkCreateDescriptorPool");
    ++created;
    name(t.pool, VK_OBJECT_TYPE_DESCRIPTOR_POOL, "bind groups");

    // The thirteen bind groups: pipeline, then (binding, buffer or image) rows; binding 1 is the sampler.
    struct Row {
      uint32_t binding;
      const Buffer* buffer;
      const Image* image;
    };
    auto T = [&](Tgt i) { return &t.images[i]; };
    struct Group {
      Pipe pipe;
      std::vector<Row> rows;
    };
    const std::array<Group, 13> groups = {{
        {kAttr, {{0, &uniforms, nullptr}}},
        {kRegions, {{0, &uniforms, nullptr}}},
        {kBlur, {{2, nullptr, T(kDispA)}, {4, &params[kPDispH], nullptr}}},
        {kDisp, {{0, &uniforms, nullptr}, {2, nullptr, T(kDispB)}, {4, &params[kPDispV], nullptr}, {5, &ops, nullptr}}},
        {kBlur2, {{2, nullptr, T(kRa)}, {3, nullptr, T(kRb)}, {4, &params[kPRegH], nullptr}}},
        {kBlur2, {{2, nullptr, T(kTa)}, {3, nullptr, T(kTb)}, {4, &params[kPRegV], nullptr}}},
        {kDown, {{2, nullptr, T(kSrc)}}},
        {kDown, {{2, nullptr, T(kS2)}}},
        {kBilat, {{2, nullptr, T(kS2)}, {4, &params[kPBilat1], nullptr}}},
        {kBilat, {{2, nullptr, T(kS4)}, {4, &params[kPBilat2], nullptr}}},
        {kBlur, {{2, nullptr, T(kS4)}, {4, &params[kPGH], nullptr}}},
        {kBlur, {{2, nullptr, T(kG4a)}, {4, &params[kPGV], nullptr}}},
        {kFinal,
         {{0, &uniforms, nullptr},
          {2, nullptr, T(kSrc)},
          {3, nullptr, T(kDispT)},
          {4, nullptr, T(kL1)},
          {5, nullptr, T(kL2)},
          {6, nullptr, T(kG4)},
          {7, nullptr, T(kUvm)},
          {8, nullptr, T(kRa)},
          {9, nullptr, T(kRb)},
          {10, nullptr, T(kBa)},
          {11, nullptr, T(kBb)},
          {12, nullptr, &occluder}}},
    }};
    for (std::size_t g = 0; g < groups.size(); ++g) {
      VkDescriptorSetAllocateInfo ai = vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
      ai.descriptorPool = t.pool;
      ai.descriptorSetCount = 1;
      ai.pSetLayouts = &set_layouts[groups[g].pipe];
      check(vkAllocateDescriptorSets(device, &ai, &t.sets[g]), "vkAllocateDescriptorSets");
      name(t.sets[g], VK_OBJECT_TYPE_DESCRIPTOR_SET, "bind group " + std::to_string(g + 1));
      std::vector<VkDescriptorBufferInfo> bufs;
      std::vector<VkDescriptorImageInfo> imgs;
      bufs.reserve(16);
      imgs.reserve(16);
      std::vector<VkWriteDescriptorSet> writes;
      const bool has_sampler = groups[g].pipe != kAttr && groups[g].pipe != kRegions;
      if (has_sampler) {
        imgs.push_back({sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
        VkWriteDescriptorSet w = vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        w.dstSet = t.sets[g];
        w.dstBinding = 1;
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
        w.pImageInfo = &imgs.back();
        writes.push_back(w);
      }
      for (const Row& row : groups[g].rows) {
        VkWriteDescriptorSet w = vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        w.dstSet = t.sets[g];
        w.dstBinding = row.binding;
        w.descriptorCount = 1;
        if (row.buffer) {
          bufs.push_back({row.buffer->buffer, 0, row.buffer->size});
          w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
          w.pBufferInfo = &bufs.back();
        } else {
          imgs.push_back({VK_NULL_HANDLE, row.image->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
          w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
          w.pImageInfo = &imgs.back();
        }
        writes.push_back(w);
      }
      vkUpdateDescriptorSets(device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
    }
  }

  // Moves an image to a new layout; the barrier covers any earlier use.
  void transition(Image& img, VkImageLayout to, VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access) {
    VkImageMemoryBarrier2 b = vk_struct<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
    b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    b.dstStageMask = dst_stage;
    b.dstAccessMask = dst_access;
    b.oldLayout = img.layout;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = img.image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkDependencyInfo dep = vk_struct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dep.imageMemoryBarrierCount = 1;
    dep.pImageMemoryBarriers = &b;
    vkCmdPipelineBarrier2(cmd, &dep);
    img.layout = to;
  }

  void to_sampled(Image& img) {
    transition(img, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
               VK_ACCESS_2_SHADER_SAMPLED_READ_BIT);
  }

  void buffer_barrier(VkPipelineStageFlags2 src, VkAccessFlags2 src_access, VkPipelineStageFlags2 dst,
                      VkAccessFlags2 dst_access) {
    VkMemoryBarrier2 b = vk_struct<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
    b.srcStageMask = src;
    b.srcAccessMask = src_access;
    b.dstStageMask = dst;
    b.dstAccessMask = dst_access;
    VkDependencyInfo dep = vk_struct<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
    dep.memoryBarrierCount = 1;
    dep.pMemoryBarriers = &b;
    vkCmdPipelineBarrier2(cmd, &dep);
  }

  void clear_to_zero(Image& img) {
    transition(img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_CLEAR_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cmd, img.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    to_sampled(img);
  }

  void upload(Image& img, const Buffer& from) {
    transition(img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {img.width, img.height, 1};
    vkCmdCopyBufferToImage(cmd, from.buffer, img.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    to_sampled(img);
  }

  void begin_commands() {
    check(vkResetCommandPool(device, command_pool, 0), "vkResetCommandPool");
    VkCommandBufferBeginInfo bi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    check(vkBeginCommandBuffer(cmd, &bi), "vkBeginCommandBuffer");
  }

  // Submits the recorded commands and waits for them: "GPU: ..." when the device fails.
  std::expected<void, std::string> submit_and_wait() {
    VkResult r = vkEndCommandBuffer(cmd);
    if (r == VK_SUCCESS) r = vkResetFences(device, 1, &fence);
    if (r == VK_SUCCESS) {
      VkCommandBufferSubmitInfo cbi = vk_struct<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO);
      cbi.commandBuffer = cmd;
      VkSubmitInfo2 si = vk_struct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
      si.commandBufferInfoCount = 1;
      si.pCommandBufferInfos = &cbi;
      r = vkQueueSubmit2(queue, 1, &si, fence);
    }
    if (r == VK_SUCCESS) r = vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
    if (r != VK_SUCCESS) return std::unexpected("GPU: " + result_text(r));
    return {};
  }

  struct PassTarget {
    Tgt tgt;
  };

  // One dynamic-rendering pass: clears its targets to 0 over the whole attachment and stores them;
  // the scissor, when given, limits what the draw writes.
  template <typename Draw>
  void pass(int number, Pipe pipe, int group, std::initializer_list<Tgt> outs, std::optional<VkRect2D> scissor,
            Draw&& draw, bool ts_begin, bool ts_end) {
    FrameTargets& t = *targets;
    if (ts_begin && ts) vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, ts->pool, 0);
    const bool per_pass = ts && ts->count == kPassQueries;
    if (per_pass) vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, ts->pool, 2 * number);
    std::vector<VkRenderingAttachmentInfo> atts;
    uint32_t tw = 0, th = 0;
    for (Tgt o : outs) {
      Image& img = t.images[o];
      transition(img, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                 VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT);
      VkRenderingAttachmentInfo a = vk_struct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
      a.imageView = img.view;
      a.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      a.clearValue.color = VkClearColorValue{};
      atts.push_back(a);
      tw = img.width;
      th = img.height;
    }
    VkRenderingInfo ri = vk_struct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    ri.renderArea = {{0, 0}, {tw, th}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = static_cast<uint32_t>(atts.size());
    ri.pColorAttachments = atts.data();
    vkCmdBeginRendering(cmd, &ri);
    // A negative height keeps clip-space y upwards with framebuffer rows downwards.
    const VkViewport vp{0.0f, float(th), float(tw), -float(th), 0.0f, 1.0f};
    vkCmdSetViewport(cmd, 0, 1, &vp);
    const VkRect2D sc = scissor.value_or(VkRect2D{{0, 0}, {tw, th}});
    const bool drawn = sc.extent.width > 0 && sc.extent.height > 0;   // an empty scissor leaves the targets clear
    if (drawn) vkCmdSetScissor(cmd, 0, 1, &sc);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines[pipe]);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layouts[pipe], 0, 1, &t.sets[group - 1], 0, nullptr);
    if (drawn) draw();
    vkCmdEndRendering(cmd);
    if (per_pass) vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, ts->pool, 2 * number + 1);
    if (ts_end && ts) vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, ts->pool, 1);
    for (Tgt o : outs) {
      if (o != kOut) to_sampled(t.images[o]);
    }
    last_passes.push_back(number);
  }

  static VkRect2D vk_rect(const std::array<uint32_t, 4>& r) { return {{int32_t(r[0]), int32_t(r[1])}, {r[2], r[3]}}; }

  std::expected<void, std::string> frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h, const RenderInput& in);
  std::expected<void, std::string> copy_frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h);

  // Why the device cannot take this frame (and input), or nothing.
  std::optional<std::string> frame_error(std::size_t len, uint32_t w, uint32_t h, const RenderInput* in) const {
    return frame_input_error(len, w, h, in, max_side, "GPU", "the device's largest texture side");
  }

  // Records the copy of "out" into "readback", made visible to the host.
  void record_readback(uint32_t w, uint32_t h) {
    FrameTargets& t = *targets;
    Image& out = t.images[kOut];
    transition(out, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
    VkBufferImageCopy region{};
    region.bufferRowLength = t.padded_row / 4;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {w, h, 1};
    vkCmdCopyImageToBuffer(cmd, out.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t.readback.buffer, 1, &region);
  }

  // Copies the finished frame from "readback" into the caller's pixels.
  std::expected<void, std::string> read_back(std::span<uint8_t> pixels, uint32_t w, uint32_t h) {
    FrameTargets& t = *targets;
    void* mapped = nullptr;
    const VkResult r = vkMapMemory(device, t.readback.memory, 0, VK_WHOLE_SIZE, 0, &mapped);
    if (r != VK_SUCCESS) return std::unexpected("readback: " + result_text(r));
    if (!mapped) return std::unexpected("reading the frame back failed");
    const auto* rows = static_cast<const uint8_t*>(mapped);
    const std::size_t row_bytes = std::size_t(w) * 4;
    if (t.padded_row == row_bytes) {
      std::memcpy(pixels.data(), rows, pixels.size());
    } else {
      for (uint32_t y = 0; y < h; ++y) std::memcpy(pixels.data() + y * row_bytes, rows + std::size_t(y) * t.padded_row, row_bytes);
    }
    vkUnmapMemory(device, t.readback.memory);
    return {};
  }

  // After a failed recording: the command buffer is reset at the start of every frame, and every
  // image is cleared again before use, so the next frame starts clean.
  void forget_layouts() {
    if (targets) {
      for (Image& img : targets->images) img.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    }
    occluder_needs_clear = true;
    occluder.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  }

  void ensure_targets(uint32_t w, uint32_t h) {
    if (!targets || targets->width != w || targets->height != h) {
      drop_targets();
      targets = make_targets(w, h);
    }
  }
};

std::expected<void, std::string> VulkanSink::State::frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h,
                                                          const RenderInput& in) {
  // Everything the device would refuse is refused here, before anything is uploaded.
  if (auto bad = frame_error(pixels.size(), w, h, &in)) return std::unexpected(*bad);

  // Each new resource is made whole before anything is replaced: a failure leaves the sink as it
  // was, or without targets, which the next frame makes again.
  if (in.occluder_pixels && in.occluder_side != occ_side) {
    const OccluderTexture made = make_occluder(in.occluder_side);
    drop_targets();  // their final bind group names the old texture
    set_occluder(made);
  }
  ensure_targets(w, h);
  FrameTargets& t = *targets;
  const uint32_t hw = half_of(w, 2), hh = half_of(h, 2), qw = half_of(w, 4), qh = half_of(h, 4);

  std::memcpy(t.upload.mapped, pixels.data(), pixels.size());
  std::memcpy(uniforms.mapped, &in.uniforms, sizeof(Uniforms));
  if (in.occluder_pixels) std::memcpy(occluder_upload.mapped, in.occluder_pixels->data(), in.occluder_pixels->size());

  const std::array<Vec4, kParamCount> p = {{
      {1.0f / hw, 0, in.displacement_sigma, 0},
      {0, 1.0f / hh, in.displacement_sigma, 0},
      {1.0f / hw, 0, in.region_sigma, 0},
      {0, 1.0f / hh, in.region_sigma, 0},
      {1.0f / hw, 1.0f / hh, in.half_bilateral[0], in.half_bilateral[1]},
      {1.0f / qw, 1.0f / qh, in.quarter_bilateral[0], in.quarter_bilateral[1]},
      {1.0f / qw, 0, in.whole_frame_sigma, 0},
      {0, 1.0f / qh, in.whole_frame_sigma, 0},
  }};
  for (int i = 0; i < kParamCount; ++i) std::memcpy(params[i].mapped, &p[i], sizeof(Vec4));

  if (in.warp_mesh) {
    std::array<uint8_t, kOpsBytes> block{};
    const std::size_t n = std::min(in.ops.size(), kMaxGpuOps);
    const Vec4 count{float(n), 0, 0, 0};
    std::memcpy(block.data(), &count, sizeof count);
    if (n > 0) std::memcpy(block.data() + 16, in.ops.data(), n * sizeof(Op));
    std::memcpy(ops.mapped, block.data(), block.size());
    std::memcpy(warp_vb.mapped, in.warp_mesh->data(), in.warp_mesh->size_bytes());
  }
  if (in.uv_mesh) {
    std::memcpy(uv_vb.mapped, in.uv_mesh->data(), in.uv_mesh->size_bytes());
    const uint64_t count = in.region_vertices.size();
    if (count > region_capacity) {
      uint64_t capacity = region_capacity;
      while (capacity < count) capacity *= 2;
      Buffer grown = make_buffer("region vb", capacity * sizeof(Vertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, true);
      destroy(region_vb);
      region_vb = grown;
      region_capacity = capacity;
    }
    if (count > 0) std::memcpy(region_vb.mapped, in.region_vertices.data(), in.region_vertices.size_bytes());
  }

  // The final pass's draws: the face stages where a pixel can show the face, the rest elsewhere.
  struct FinalDraw {
    VkPipeline pipeline;
    VkRect2D rect;
  };
  std::vector<FinalDraw> final_draws;
  const VkRect2D whole{{0, 0}, {w, h}};
  if (!options.final_variants) {
    final_draws.push_back({pipelines[kFinal], whole});
    last_face_area = std::array<uint32_t, 4>{0, 0, w, h};
  } else {
    if (final_variants.size() > kMaxFinalVariants) {
      // A frame never outlives its submission, so no pipeline of the cache is in use here.
      for (auto& [bits, pipeline] : final_variants) vkDestroyPipeline(device, pipeline, nullptr);
      final_variants.clear();
    }
    const uint32_t stages = final_stages(in.uniforms);
    const float reach = warp_reach(in);
    last_face_area.reset();
    if (stages & (1u << kStageFace)) last_face_area = face_area(in.uniforms, reach, w, h);
    const VkPipeline outside = final_variant(outside_stages(stages));
    if (!last_face_area) {
      final_draws.push_back({outside, whole});
    } else {
      const auto [ax, ay, aw, ah] = *last_face_area;
      const std::array<VkRect2D, 4> around = {{
          {{0, 0}, {w, ay}},
          {{0, int32_t(ay + ah)}, {w, h - ay - ah}},
          {{0, int32_t(ay)}, {ax, ah}},
          {{int32_t(ax + aw), int32_t(ay)}, {w - ax - aw, ah}},
      }};
      for (const VkRect2D& r : around) {
        if (r.extent.width > 0 && r.extent.height > 0) final_draws.push_back({outside, r});
      }
      for (const FaceDraw& d : face_draws(in, stages, *last_face_area, reach)) {
        const auto [x, y, dw, dh] = d.rect;
        final_draws.push_back({final_variant(d.stages), {{int32_t(x), int32_t(y)}, {dw, dh}}});
      }
    }
  }

  last_passes.clear();
  begin_commands();
  if (occluder_needs_clear) {
    clear_to_zero(occluder);
    occluder_needs_clear = false;
  }
  for (Image& img : t.images) {
    if (img.layout == VK_IMAGE_LAYOUT_UNDEFINED) clear_to_zero(img);
  }
  upload(t.images[kSrc], t.upload);
  if (in.occluder_pixels) upload(occluder, occluder_upload);
  if (ts) vkCmdResetQueryPool(cmd, ts->pool, 0, ts->count);

  const bool warp = in.warp_mesh.has_value();
  const bool uv = in.uv_mesh.has_value();
  const bool gauss = in.whole_frame_wanted;
  const std::array<uint32_t, 4> half_sc = face_scissor(in.face_rect, 2, hw, hh);
  const std::array<uint32_t, 4> quarter_sc = face_scissor(in.face_rect, 4, qw, qh);
  bool first = true;
  auto begins = [&] { return std::exchange(first, false); };
  auto full = [&] { vkCmdDraw(cmd, 3, 1, 0, 0); };
  auto mesh = [&](const Buffer& vb) {
    return [&, vb_handle = vb.buffer] {
      const VkDeviceSize offset = 0;
      vkCmdBindVertexBuffers(cmd, 0, 1, &vb_handle, &offset);
      vkCmdBindIndexBuffer(cmd, warp_idx.buffer, 0, VK_INDEX_TYPE_UINT32);
      vkCmdDrawIndexed(cmd, index_count, 1, 0, 0, 0);
    };
  };

  if (warp) {
    // The field is zero outside its support, which the blur and displacement passes leave alone.
    std::optional<VkRect2D> support;
    if (options.final_variants) {
      if (auto rect = displacement_support(in, hw, hh)) {
        const auto [x, y, sw, sh] = *rect;
        support = VkRect2D{{int32_t(x), int32_t(y)}, {sw, sh}};
      }
    }
    pass(1, kAttr, 1, {kDispA}, std::nullopt, mesh(warp_vb), begins(), false);
    pass(2, kBlur, 3, {kDispB}, support, full, begins(), false);
    pass(3, kDisp, 4, {kDispT}, support, full, begins(), false);
  }
  if (uv) {
    pass(4, kAttr, 1, {kUvm}, std::nullopt, mesh(uv_vb), begins(), false);
    const uint32_t region_count = static_cast<uint32_t>(in.region_vertices.size());
    pass(5, kRegions, 2, {kRa, kRb}, std::nullopt,
         [&] {
           const VkDeviceSize offset = 0;
           vkCmdBindVertexBuffers(cmd, 0, 1, &region_vb.buffer, &offset);
           vkCmdDraw(cmd, region_count, 1, 0, 0);
         },
         begins(), false);
    // The masks are zero away from the region triangles, and so are their blurs.
    const VkRect2D feather = vk_rect(options.final_variants ? intersect_rect(half_sc, region_support(in, hw, hh)) : half_sc);
    pass(6, kBlur2, 5, {kTa, kTb}, feather, full, begins(), false);
    pass(7, kBlur2, 6, {kBa, kBb}, feather, full, begins(), false);
  }
  if (uv || gauss) {
    pass(8, kDown, 7, {kS2}, std::nullopt, full, begins(), false);
    pass(9, kDown, 8, {kS4}, std::nullopt, full, begins(), false);
  }
  if (uv) {
    // The smoothing bases, where the final pass's stages can read them.
    SmoothingSupport bases;
    if (options.final_variants) bases = smoothing_support(in, final_stages(in.uniforms), hw, hh, qw, qh);
    pass(10, kBilat, 9, {kL1}, vk_rect(bases.half ? intersect_rect(half_sc, *bases.half) : half_sc), full, begins(), false);
    pass(11, kBilat, 10, {kL2}, vk_rect(bases.quarter ? intersect_rect(quarter_sc, *bases.quarter) : quarter_sc), full,
         begins(), false);
  }
  if (gauss) {
    pass(12, kBlur, 11, {kG4a}, std::nullopt, full, begins(), false);
    pass(13, kBlur, 12, {kG4}, std::nullopt, full, begins(), false);
  }
  pass(14, kFinal, 13, {kOut}, std::nullopt,
       [&] {
         for (const FinalDraw& d : final_draws) {
           vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, d.pipeline);
           vkCmdSetScissor(cmd, 0, 1, &d.rect);
           vkCmdDraw(cmd, 3, 1, 0, 0);
         }
       },
       begins(), true);

  record_readback(w, h);
  if (ts) {
    vkCmdCopyQueryPoolResults(cmd, ts->pool, 0, 2, ts->resolve.buffer, 0, 8,
                              VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    if (ts->count == kPassQueries) {
      for (int n : last_passes) {
        vkCmdCopyQueryPoolResults(cmd, ts->pool, 2 * n, 2, ts->resolve.buffer, VkDeviceSize(16) * n, 8,
                                  VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
      }
    }
    buffer_barrier(VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
                   VK_ACCESS_2_TRANSFER_READ_BIT);
    const VkBufferCopy whole{0, 0, ts->resolve.size};
    vkCmdCopyBuffer(cmd, ts->resolve.buffer, ts->read.buffer, 1, &whole);
  }
  buffer_barrier(VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                 VK_ACCESS_2_HOST_READ_BIT);

  auto waited = submit_and_wait();
  if (!waited) return waited;
  auto copied = read_back(pixels, w, h);
  if (!copied) return copied;

  last_ms.reset();
  last_pass_ms.clear();
  if (ts) {
    void* tmap = nullptr;
    const VkResult r = vkMapMemory(device, ts->read.memory, 0, VK_WHOLE_SIZE, 0, &tmap);
    if (r != VK_SUCCESS) return std::unexpected("timestamps: " + result_text(r));
    std::vector<uint64_t> ticks(ts->count);
    std::memcpy(ticks.data(), tmap, ticks.size() * 8);
    vkUnmapMemory(device, ts->read.memory);
    const uint64_t mask = ts->valid_bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << ts->valid_bits) - 1;
    auto span_ms = [&](uint32_t first) -> std::optional<float> {
      const uint64_t t0 = ticks[first] & mask, t1 = ticks[first + 1] & mask;
      if (t0 < t1) return float(double(ts->period) * double(t1 - t0) / 1e6);
      return std::nullopt;
    };
    last_ms = span_ms(0);
    if (ts->count == kPassQueries) {
      for (int n : last_passes) last_pass_ms.push_back(span_ms(2 * n).value_or(0.0f));
    }
  }
  return {};
}

std::expected<void, std::string> VulkanSink::State::copy_frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h) {
  if (auto bad = frame_error(pixels.size(), w, h, nullptr)) return std::unexpected(*bad);
  ensure_targets(w, h);
  FrameTargets& t = *targets;
  std::memcpy(t.upload.mapped, pixels.data(), pixels.size());
  begin_commands();
  upload(t.images[kSrc], t.upload);
  transition(t.images[kSrc], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_COPY_BIT,
             VK_ACCESS_2_TRANSFER_READ_BIT);
  transition(t.images[kOut], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_COPY_BIT,
             VK_ACCESS_2_TRANSFER_WRITE_BIT);
  VkImageCopy whole{};
  whole.srcSubresource = whole.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  whole.extent = {w, h, 1};
  vkCmdCopyImage(cmd, t.images[kSrc].image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t.images[kOut].image,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &whole);
  to_sampled(t.images[kSrc]);
  record_readback(w, h);
  buffer_barrier(VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                 VK_ACCESS_2_HOST_READ_BIT);
  auto waited = submit_and_wait();
  if (!waited) return waited;
  return read_back(pixels, w, h);
}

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
    return std::unexpected(fail.text);   // the state's destructor releases what was made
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

std::expected<VulkanSink::Target, std::string> VulkanSink::read_target(std::string_view label) {
  State& s = *s_;
  Image* img = nullptr;
  if (label == "occluder") img = &s.occluder;
  for (int i = 0; s.targets && i < kTgtCount; ++i) {
    if (label == kTgtLabels[i]) img = &s.targets->images[i];
  }
  if (!img || !img->image) return std::unexpected("no target named " + std::string(label));
  const bool half = img->format == VK_FORMAT_R16G16B16A16_SFLOAT;
  const uint32_t texel = half ? 8 : 4;
  try {
    Buffer staging = s.make_buffer("target readback", uint64_t(img->width) * img->height * texel,
                                   VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
    struct Drop {
      State& s;
      Buffer& b;
      ~Drop() { s.destroy(b); }
    } drop{s, staging};
    s.begin_commands();
    if (img->layout == VK_IMAGE_LAYOUT_UNDEFINED) s.clear_to_zero(*img);
    const VkImageLayout back = img->layout;
    s.transition(*img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {img->width, img->height, 1};
    vkCmdCopyImageToBuffer(s.cmd, img->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging.buffer, 1, &region);
    if (back == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) s.to_sampled(*img);
    s.buffer_barrier(VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                     VK_ACCESS_2_HOST_READ_BIT);
    auto done = s.submit_and_wait();
    if (!done) return std::unexpected(done.error());
    Target out;
    out.width = img->width;
    out.height = img->height;
    const std::size_t n = std::size_t(img->width) * img->height * 4;
    out.rgba.resize(n);
    if (half) {
      const auto* v = static_cast<const uint16_t*>(staging.mapped);
      for (std::size_t i = 0; i < n; ++i) {
        const uint16_t x = v[i];
        const int sign = (x >> 15) ? -1 : 1;
        const int exp = (x >> 10) & 31;
        const int mant = x & 1023;
        float f;
        if (exp == 0) f = std::ldexp(float(mant), -24);
        else if (exp == 31) f = mant ? NAN : INFINITY;
        else f = std::ldexp(float(mant + 1024), exp - 25);
        out.rgba[i] = sign * f;
      }
    } else {
      const auto* v = static_cast<const uint8_t*>(staging.mapped);
      for (std::size_t i = 0; i < n; ++i) out.rgba[i] = v[i] / 255.0f;
    }
    return out;
  } catch (const VkFail& fail) {
    return std::unexpected(fail.text);
  }
}

std::expected<std::vector<uint8_t>, std::string> VulkanSink::buffer_bytes(std::string_view label) const {
  const State& s = *s_;
  const Buffer* b = nullptr;
  if (label == "uniforms") b = &s.uniforms;
  if (label == "ops") b = &s.ops;
  if (label == "warp vb") b = &s.warp_vb;
  if (label == "uv vb") b = &s.uv_vb;
  if (label == "region vb") b = &s.region_vb;
  if (label == "warp idx") b = &s.warp_idx;
  for (int i = 0; i < kParamCount; ++i) {
    if (label == kParamLabels[i]) b = &s.params[i];
  }
  if (!b || !b->mapped) return std::unexpected("no host-written buffer named " + std::string(label));
  const auto* bytes = static_cast<const uint8_t*>(b->mapped);
  return std::vector<uint8_t>(bytes, bytes + b->size);
}

uint64_t VulkanSink::objects_created() const { return s_->created; }
uint64_t VulkanSink::region_capacity() const { return s_->region_capacity; }
uint32_t VulkanSink::occluder_side() const { return s_->occ_side; }
uint32_t VulkanSink::max_side() const { return s_->max_side; }
bool VulkanSink::has_timestamps() const { return s_->ts.has_value(); }
uint32_t VulkanSink::sub_texel_bits() const { return s_->sub_texel_bits; }
std::string VulkanSink::device_name() const { return s_->device_name; }
std::vector<int> VulkanSink::last_passes() const { return s_->last_passes; }
std::vector<float> VulkanSink::last_pass_ms() const { return s_->last_pass_ms; }
std::optional<std::array<uint32_t, 4>> VulkanSink::last_face_area() const { return s_->last_face_area; }

std::expected<VulkanDevice, std::string> probe_vulkan_device() {
  VkApplicationInfo app = vk_struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "vz-graph";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info = vk_struct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (const VkResult r = vkCreateInstance(&info, nullptr, &instance); r != VK_SUCCESS) {
    return std::unexpected("no GPU adapter: cannot create a Vulkan instance (" + result_text(r) + ")");
  }
  std::expected<VulkanDevice, std::string> found = std::unexpected(std::string("no GPU adapter"));
  try {
    uint32_t count = 0;
    if (const std::optional<DeviceCandidate> best = best_device(instance, count)) {
      found = VulkanDevice{best->props.deviceName, best->props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU};
    } else {
      found = std::unexpected("no GPU adapter: none of the " + std::to_string(count) +
                              " Vulkan devices offers Vulkan 1.3 with a graphics queue");
    }
  } catch (const VkFail& fail) {
    found = std::unexpected(fail.text);
  }
  vkDestroyInstance(instance, nullptr);
  return found;
}

std::expected<GpuRenderer, std::string> GpuRenderer::create(const GpuOptions& options) {
  auto sink = VulkanSink::create(options);
  if (!sink) return std::unexpected(sink.error());
  return GpuRenderer(std::move(*sink));
}

}  // namespace vz::graph
