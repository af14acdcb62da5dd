#pragma once
// Vulkan basics the GPU sink's files share: the failure it throws inside itself, result names,
// info structs, and the buffer and image it allocates. Internal to vz_graph's GPU renderer.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

namespace vz::graph::gpu {

// Set-up and frame steps report a failed Vulkan call by throwing this; the public entry points turn
// it back into an error value. Nothing throws across a Vulkan callback.
struct VkFail {
  std::string text;
};

// "VK_ERROR_DEVICE_LOST", or "VkResult {n}" for a result without a name here.
std::string result_text(VkResult r);

// A Vulkan info struct, zeroed, with its type set.
template <typename T>
T vk_struct(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

inline void check(VkResult r, const char* what) {
  if (r != VK_SUCCESS) throw VkFail{std::string(what) + ": " + result_text(r)};
}

struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;  // host-written buffers stay mapped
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

}  // namespace vz::graph::gpu
