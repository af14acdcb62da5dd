// What comes back from the GPU to the host: the finished frame, the frame's timestamps, and for
// tests and diagnosis any target or host-written buffer by its label.
#include "gpu/sink_state.h"

#include <cmath>
#include <cstring>

namespace vz::graph {

using namespace gpu;  // the sink's own tables and Vulkan helpers

void VulkanSink::State::record_readback(uint32_t w, uint32_t h) {
  FrameTargets& t = *targets;
  Image& out = t.images[FrameTarget::kOut];
  transition(out, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
  VkBufferImageCopy region{};
  region.bufferRowLength = t.padded_row / 4;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {w, h, 1};
  vkCmdCopyImageToBuffer(cmd, out.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t.readback.buffer, 1, &region);
}

std::expected<void, std::string> VulkanSink::State::read_back(std::span<uint8_t> pixels, uint32_t w, uint32_t h) {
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
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(pixels.data() + y * row_bytes, rows + std::size_t(y) * t.padded_row, row_bytes);
  }
  vkUnmapMemory(device, t.readback.memory);
  return {};
}

std::expected<void, std::string> VulkanSink::State::read_timestamps() {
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
      for (Pass p : last_passes) last_pass_ms.push_back(span_ms(2 * pass_number(p)).value_or(0.0f));
    }
  }
  return {};
}

std::expected<VulkanSink::Target, std::string> VulkanSink::read_target(std::string_view label) {
  State& s = *s_;
  Image* img = nullptr;
  if (label == "occluder") img = &s.occluder;
  for (const TargetRow& row : kTargets) {
    if (s.targets && label == row.label) img = &s.targets->images[row.target];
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
    s.transition(*img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_COPY_BIT,
                 VK_ACCESS_2_TRANSFER_READ_BIT);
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
        if (exp == 0)
          f = std::ldexp(float(mant), -24);
        else if (exp == 31)
          f = mant ? NAN : INFINITY;
        else
          f = std::ldexp(float(mant + 1024), exp - 25);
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

}  // namespace vz::graph
