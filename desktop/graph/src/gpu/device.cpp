// The GPU sink's instance and device: finding the device, making and releasing them, and the
// device probe that answers without building a sink.
#include "gpu/sink_state.h"

#include <algorithm>
#include <cstring>

namespace vz::graph::gpu {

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
      if (!best || rank(props.deviceType) < rank(best->props.deviceType))
        best = DeviceCandidate{d, q, props, families[q]};
      break;
    }
  }
  return best;
}

}  // namespace vz::graph::gpu

namespace vz::graph {

using namespace gpu;  // the sink's own tables and Vulkan helpers

void VulkanSink::State::release() {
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

void VulkanSink::State::create_instance() {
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
  VkDebugUtilsMessengerCreateInfoEXT m =
      vk_struct<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
  m.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  m.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  m.pfnUserCallback = &State::on_debug;
  m.pUserData = this;
  check(create_messenger(instance, &m, nullptr, &messenger), "vkCreateDebugUtilsMessengerEXT");
  ++created;
}

VKAPI_ATTR VkBool32 VKAPI_CALL VulkanSink::State::on_debug(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                           VkDebugUtilsMessageTypeFlagsEXT,
                                                           const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                           void* user) {
  auto* self = static_cast<State*>(user);
  if (self->options.on_message && data && data->pMessage) self->options.on_message(data->pMessage);
  return VK_FALSE;
}

void VulkanSink::State::pick_device() {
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

void VulkanSink::State::create_device() {
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo q = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  q.queueFamilyIndex = queue_family;
  q.queueCount = 1;
  q.pQueuePriorities = &priority;
  VkPhysicalDeviceVulkan13Features f13 =
      vk_struct<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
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
  VkCommandBufferAllocateInfo cb =
      vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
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

}  // namespace vz::graph
