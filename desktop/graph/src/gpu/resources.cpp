// What the GPU sink keeps for every frame size: the sampler, the parameter, uniform and mesh
// buffers, the timestamp queries and the occluder texture.
#include "gpu/sink_state.h"

#include <cstring>

#include "vz/graph/face.h"

namespace vz::graph {

using namespace gpu;  // the sink's own tables and Vulkan helpers

void VulkanSink::State::create_fixed_resources() {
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
    ts->resolve =
        make_buffer("ts resolve", bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false);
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

VulkanSink::State::OccluderTexture VulkanSink::State::make_occluder(uint32_t side) {
  OccluderTexture made;
  try {
    made.image =
        make_image("occluder", side, side, VK_FORMAT_R8G8B8A8_UNORM,
                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    made.upload = make_buffer("occluder upload", uint64_t(side) * side * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true);
  } catch (const VkFail&) {
    destroy(made.image);
    throw;
  }
  return made;
}

void VulkanSink::State::set_occluder(const OccluderTexture& made) {
  destroy(occluder);
  destroy(occluder_upload);
  occluder = made.image;
  occluder_upload = made.upload;
  occ_side = made.image.width;
  occluder_needs_clear = true;
}

}  // namespace vz::graph
