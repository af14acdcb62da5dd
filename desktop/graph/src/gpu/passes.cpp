// A GPU frame as recorded: its inputs written to the host buffers, the final pass planned over
// the face and around it, the passes of kPasses that its input runs, and the copy-only frame
// benchmarks compare with.
#include "gpu/sink_state.h"

#include <cstring>
#include <utility>

#include "vz/graph/final_variant.h"

namespace vz::graph {

using namespace gpu;  // the sink's own tables and Vulkan helpers

template <typename Draw>
void VulkanSink::State::pass(const PassRow& row, std::optional<VkRect2D> scissor, Draw&& draw) {
  FrameTargets& t = *targets;
  const Pipe pipe = kGroupPipes[row.group - 1];
  const uint32_t number = pass_number(row.pass);
  // The frame's time runs from the start of its first pass to the end of the final one.
  const bool ts_begin = last_passes.empty(), ts_end = row.pass == Pass::kFinal;
  if (ts_begin && ts) vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, ts->pool, 0);
  const bool per_pass = ts && ts->count == kPassQueries;
  if (per_pass) vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, ts->pool, 2 * number);
  std::vector<VkRenderingAttachmentInfo> atts;
  uint32_t tw = 0, th = 0;
  for (FrameTarget o : row.targets()) {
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
  const bool drawn = sc.extent.width > 0 && sc.extent.height > 0;  // an empty scissor leaves the targets clear
  if (drawn) vkCmdSetScissor(cmd, 0, 1, &sc);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines[pipe]);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layouts[pipe], 0, 1, &t.sets[row.group - 1], 0,
                          nullptr);
  if (drawn) draw();
  vkCmdEndRendering(cmd);
  if (per_pass) vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, ts->pool, 2 * number + 1);
  if (ts_end && ts) vkCmdWriteTimestamp2(cmd, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, ts->pool, 1);
  for (FrameTarget o : row.targets()) {
    if (o != FrameTarget::kOut) to_sampled(t.images[o]);
  }
  last_passes.push_back(row.pass);
}

// The frame, its uniforms, the pass parameters, the warp operations and the meshes, into the host
// buffers; the region buffer grows (doubling) when the frame brings more vertices than it holds.
void VulkanSink::State::write_inputs(std::span<const uint8_t> pixels, const RenderInput& in, uint32_t w, uint32_t h) {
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
}

std::expected<void, std::string> VulkanSink::State::frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h,
                                                          const RenderInput& in) {
  // Everything the device would refuse is refused here, before anything is uploaded.
  if (auto fits = frame_error(pixels.size(), w, h, &in); !fits) return std::unexpected(std::move(fits.error().message));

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

  write_inputs(pixels, in, w, h);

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
  upload(t.images[FrameTarget::kSrc], t.upload);
  if (in.occluder_pixels) upload(occluder, occluder_upload);
  if (ts) vkCmdResetQueryPool(cmd, ts->pool, 0, ts->count);

  const std::array<uint32_t, 4> half_sc = face_scissor(in.face_rect, 2, hw, hh);
  const std::array<uint32_t, 4> quarter_sc = face_scissor(in.face_rect, 4, qw, qh);
  // Where the passes that need not cover their targets draw.
  PerPass<std::optional<VkRect2D>> scissors;
  if (in.warp_mesh) {
    // The field is zero outside its support, which the blur and displacement passes leave alone.
    if (options.final_variants) {
      if (auto rect = displacement_support(in, hw, hh)) {
        scissors[Pass::kWarpBlurX] = scissors[Pass::kDisplacement] = vk_rect(*rect);
      }
    }
  }
  if (in.uv_mesh) {
    // The masks are zero away from the region triangles, and so are their blurs.
    scissors[Pass::kFeatherX] = scissors[Pass::kFeatherY] =
        vk_rect(options.final_variants ? intersect_rect(half_sc, region_support(in, hw, hh)) : half_sc);
    // The smoothing bases, where the final pass's stages can read them.
    SmoothingSupport bases;
    if (options.final_variants) bases = smoothing_support(in, final_stages(in.uniforms), hw, hh, qw, qh);
    scissors[Pass::kSmoothHalf] = vk_rect(bases.half ? intersect_rect(half_sc, *bases.half) : half_sc);
    scissors[Pass::kSmoothQuarter] = vk_rect(bases.quarter ? intersect_rect(quarter_sc, *bases.quarter) : quarter_sc);
  }

  auto full = [&] { vkCmdDraw(cmd, 3, 1, 0, 0); };
  auto mesh = [&](const Buffer& vb) {
    return [&, vb_handle = vb.buffer] {
      const VkDeviceSize offset = 0;
      vkCmdBindVertexBuffers(cmd, 0, 1, &vb_handle, &offset);
      vkCmdBindIndexBuffer(cmd, warp_idx.buffer, 0, VK_INDEX_TYPE_UINT32);
      vkCmdDrawIndexed(cmd, index_count, 1, 0, 0, 0);
    };
  };
  const uint32_t region_count = static_cast<uint32_t>(in.region_vertices.size());
  auto regions = [&] {
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &region_vb.buffer, &offset);
    vkCmdDraw(cmd, region_count, 1, 0, 0);
  };
  auto final_pass = [&] {
    for (const FinalDraw& d : final_draws) {
      vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, d.pipeline);
      vkCmdSetScissor(cmd, 0, 1, &d.rect);
      vkCmdDraw(cmd, 3, 1, 0, 0);
    }
  };
  for (const PassRow& row : kPasses) {
    if (!pass_runs(row, in)) continue;
    const std::optional<VkRect2D> scissor = scissors[row.pass];
    switch (row.pass) {
      case Pass::kWarpMesh: pass(row, scissor, mesh(warp_vb)); break;
      case Pass::kUvMesh: pass(row, scissor, mesh(uv_vb)); break;
      case Pass::kRegions: pass(row, scissor, regions); break;
      case Pass::kFinal: pass(row, scissor, final_pass); break;
      default:  // a fullscreen triangle
        pass(row, scissor, full);
        break;
    }
  }

  record_readback(w, h);
  if (ts) {
    vkCmdCopyQueryPoolResults(cmd, ts->pool, 0, 2, ts->resolve.buffer, 0, 8,
                              VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    if (ts->count == kPassQueries) {
      for (Pass p : last_passes) {
        const uint32_t n = pass_number(p);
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

  return read_timestamps();
}

std::expected<void, std::string> VulkanSink::State::copy_frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h) {
  if (auto fits = frame_error(pixels.size(), w, h, nullptr); !fits)
    return std::unexpected(std::move(fits.error().message));
  ensure_targets(w, h);
  FrameTargets& t = *targets;
  std::memcpy(t.upload.mapped, pixels.data(), pixels.size());
  begin_commands();
  upload(t.images[FrameTarget::kSrc], t.upload);
  transition(t.images[FrameTarget::kSrc], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_COPY_BIT,
             VK_ACCESS_2_TRANSFER_READ_BIT);
  transition(t.images[FrameTarget::kOut], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_COPY_BIT,
             VK_ACCESS_2_TRANSFER_WRITE_BIT);
  VkImageCopy whole{};
  whole.srcSubresource = whole.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  whole.extent = {w, h, 1};
  vkCmdCopyImage(cmd, t.images[FrameTarget::kSrc].image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                 t.images[FrameTarget::kOut].image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &whole);
  to_sampled(t.images[FrameTarget::kSrc]);
  record_readback(w, h);
  buffer_barrier(VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_HOST_BIT,
                 VK_ACCESS_2_HOST_READ_BIT);
  auto waited = submit_and_wait();
  if (!waited) return waited;
  return read_back(pixels, w, h);
}

}  // namespace vz::graph
