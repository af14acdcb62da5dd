// The GPU sink's buffers and images: memory types, allocation (with the test hook that fails
// one), naming, and making each whole or not at all.
#include "gpu/sink_state.h"

namespace vz::graph {

using namespace gpu;  // the sink's own tables and Vulkan helpers

void VulkanSink::State::destroy(Buffer& b) {
  if (b.mapped) vkUnmapMemory(device, b.memory);
  vkDestroyBuffer(device, b.buffer, nullptr);
  vkFreeMemory(device, b.memory, nullptr);
  b = {};
}

void VulkanSink::State::destroy(Image& i) {
  vkDestroyImageView(device, i.view, nullptr);
  vkDestroyImage(device, i.image, nullptr);
  vkFreeMemory(device, i.memory, nullptr);
  i = {};
}

VkResult VulkanSink::State::allocate(const VkMemoryAllocateInfo& info, VkDeviceMemory* memory) {
  ++allocations;
  if (options.fail_allocation && options.fail_allocation(allocations)) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return vkAllocateMemory(device, &info, nullptr, memory);
}

uint32_t VulkanSink::State::memory_type(uint32_t bits, VkMemoryPropertyFlags want, VkMemoryPropertyFlags prefer) {
  for (int pass = 0; pass < 2; ++pass) {
    const VkMemoryPropertyFlags flags = pass == 0 ? (want | prefer) : want;
    for (uint32_t i = 0; i < memory_props.memoryTypeCount; ++i) {
      if ((bits & (1u << i)) && (memory_props.memoryTypes[i].propertyFlags & flags) == flags) return i;
    }
  }
  throw VkFail{"no suitable memory type"};
}

Buffer VulkanSink::State::make_buffer(const std::string& label, VkDeviceSize size, VkBufferUsageFlags usage, bool host,
                                      bool cached) {
  Buffer b;
  try {
    fill_buffer(b, label, size, usage, host, cached);
  } catch (const VkFail&) {
    destroy(b);
    throw;
  }
  return b;
}

void VulkanSink::State::fill_buffer(Buffer& b, const std::string& label, VkDeviceSize size, VkBufferUsageFlags usage,
                                    bool host, bool cached) {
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
  alloc.memoryTypeIndex = host ? memory_type(req.memoryTypeBits,
                                             VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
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

Image VulkanSink::State::make_image(const std::string& label, uint32_t w, uint32_t h, VkFormat format,
                                    VkImageUsageFlags usage) {
  Image i;
  try {
    fill_image(i, label, w, h, format, usage);
  } catch (const VkFail&) {
    destroy(i);
    throw;
  }
  return i;
}

void VulkanSink::State::fill_image(Image& i, const std::string& label, uint32_t w, uint32_t h, VkFormat format,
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

}  // namespace vz::graph
