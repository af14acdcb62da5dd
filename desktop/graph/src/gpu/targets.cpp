// The GPU sink's per-size frame targets and the thirteen bind groups that name them.
#include "gpu/sink_state.h"

namespace vz::graph {

using namespace gpu;  // the sink's own tables and Vulkan helpers

FrameTargets VulkanSink::State::make_targets(uint32_t w, uint32_t h) {
  FrameTargets t;
  try {
    fill_targets(t, w, h);
  } catch (const VkFail&) {
    destroy(t);
    throw;
  }
  return t;
}

void VulkanSink::State::fill_targets(FrameTargets& t, uint32_t w, uint32_t h) {
  t.width = w;
  t.height = h;
  t.padded_row = (w * 4 + 255) / 256 * 256;
  const VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                  VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  for (const TargetRow& row : kTargets) {
    const VkFormat format = row.texels == Texels::kUnorm8 ? VK_FORMAT_R8G8B8A8_UNORM : VK_FORMAT_R16G16B16A16_SFLOAT;
    t.images[row.target] = make_image(row.label, half_of(w, row.scale), half_of(h, row.scale), format, usage);
  }
  t.upload = make_buffer("src upload", uint64_t(w) * h * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true);
  t.readback = make_buffer("readback", uint64_t(t.padded_row) * h, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true, true);

  const std::array<VkDescriptorPoolSize, 3> sizes = {{{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 16},
                                                      {VK_DESCRIPTOR_TYPE_SAMPLER, 16},
                                                      {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 24}}};
  VkDescriptorPoolCreateInfo pi = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  pi.maxSets = kGroupCount;
  pi.poolSizeCount = static_cast<uint32_t>(sizes.size());
  pi.pPoolSizes = sizes.data();
  check(vkCreateDescriptorPool(device, &pi, nullptr, &t.pool), "vkCreateDescriptorPool");
  ++created;
  name(t.pool, VK_OBJECT_TYPE_DESCRIPTOR_POOL, "bind groups");

  // The thirteen bind groups, each made for its pipeline in kGroupPipes: (binding, buffer or image)
  // rows; binding 1 is the sampler.
  struct Row {
    uint32_t binding;
    const Buffer* buffer;
    const Image* image;
  };
  auto T = [&](FrameTarget i) { return &t.images[i]; };
  const std::array<std::vector<Row>, kGroupCount> groups = {{
      {{0, &uniforms, nullptr}},
      {{0, &uniforms, nullptr}},
      {{2, nullptr, T(FrameTarget::kDispA)}, {4, &params[kPDispH], nullptr}},
      {{0, &uniforms, nullptr},
       {2, nullptr, T(FrameTarget::kDispB)},
       {4, &params[kPDispV], nullptr},
       {5, &ops, nullptr}},
      {{2, nullptr, T(FrameTarget::kRa)}, {3, nullptr, T(FrameTarget::kRb)}, {4, &params[kPRegH], nullptr}},
      {{2, nullptr, T(FrameTarget::kTa)}, {3, nullptr, T(FrameTarget::kTb)}, {4, &params[kPRegV], nullptr}},
      {{2, nullptr, T(FrameTarget::kSrc)}},
      {{2, nullptr, T(FrameTarget::kS2)}},
      {{2, nullptr, T(FrameTarget::kS2)}, {4, &params[kPBilat1], nullptr}},
      {{2, nullptr, T(FrameTarget::kS4)}, {4, &params[kPBilat2], nullptr}},
      {{2, nullptr, T(FrameTarget::kS4)}, {4, &params[kPGH], nullptr}},
      {{2, nullptr, T(FrameTarget::kG4a)}, {4, &params[kPGV], nullptr}},
      {{0, &uniforms, nullptr},
       {2, nullptr, T(FrameTarget::kSrc)},
       {3, nullptr, T(FrameTarget::kDisp)},
       {4, nullptr, T(FrameTarget::kL1)},
       {5, nullptr, T(FrameTarget::kL2)},
       {6, nullptr, T(FrameTarget::kG4)},
       {7, nullptr, T(FrameTarget::kUvm)},
       {8, nullptr, T(FrameTarget::kRa)},
       {9, nullptr, T(FrameTarget::kRb)},
       {10, nullptr, T(FrameTarget::kBa)},
       {11, nullptr, T(FrameTarget::kBb)},
       {12, nullptr, &occluder}},
  }};
  for (std::size_t g = 0; g < groups.size(); ++g) {
    VkDescriptorSetAllocateInfo ai =
        vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    ai.descriptorPool = t.pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &set_layouts[kGroupPipes[g]];
    check(vkAllocateDescriptorSets(device, &ai, &t.sets[g]), "vkAllocateDescriptorSets");
    name(t.sets[g], VK_OBJECT_TYPE_DESCRIPTOR_SET, "bind group " + std::to_string(g + 1));
    std::vector<VkDescriptorBufferInfo> bufs;
    std::vector<VkDescriptorImageInfo> imgs;
    bufs.reserve(16);
    imgs.reserve(16);
    std::vector<VkWriteDescriptorSet> writes;
    const bool has_sampler = kGroupPipes[g] != kAttr && kGroupPipes[g] != kRegions;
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
    for (const Row& row : groups[g]) {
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

void VulkanSink::State::destroy(FrameTargets& t) {
  for (Image& i : t.images) destroy(i);
  destroy(t.upload);
  destroy(t.readback);
  vkDestroyDescriptorPool(device, t.pool, nullptr);
  t.pool = VK_NULL_HANDLE;
}

void VulkanSink::State::drop_targets() {
  if (!targets || !device) return;
  destroy(*targets);
  targets.reset();
}

void VulkanSink::State::ensure_targets(uint32_t w, uint32_t h) {
  if (!targets || targets->width != w || targets->height != h) {
    drop_targets();
    targets = make_targets(w, h);
  }
}

void VulkanSink::State::forget_layouts() {
  if (targets) {
    for (Image& img : targets->images) img.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  }
  occluder_needs_clear = true;
  occluder.layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

}  // namespace vz::graph
