// The Vulkan renderer on lavapipe under the validation layer: set-up, buffers, timestamps and
// threads. What both renderers share is in renderer_frames_test.cpp, pass-level maths in
// gpu_passes_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <latch>
#include <thread>

#include "vz/graph/face.h"
#include "vz/graph/frame.h"
#include "vz/graph/gpu.h"
#include "vz/test_graph/gpu_env.h"

namespace vz::graph {
namespace {

using test_graph::ValidationLog;

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_graph::pin_lavapipe();
    log_ = std::make_shared<ValidationLog>();
  }
  void TearDown() override {
    sink_.reset();
    EXPECT_TRUE(log_->messages().empty()) << log_->joined();
  }
  VulkanSink& sink(bool timestamps = true) {
    if (!sink_) {
      auto made = VulkanSink::create(test_graph::validated_options(log_, timestamps));
      EXPECT_TRUE(made.has_value()) << made.error();
      if (!made) throw std::runtime_error(made.error());
      sink_ = std::move(*made);
    }
    return *sink_;
  }

  std::shared_ptr<ValidationLog> log_;
  std::unique_ptr<VulkanSink> sink_;
};

// Camera frames are opaque: the final pass always writes alpha 1.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = i % 4 == 3 ? 255 : uint8_t((i * 37 + i / 7) & 255);
  return px;
}

TEST_F(GpuTest, BuildsOnLavapipeWithTimestamps) {
  VulkanSink& s = sink();
  EXPECT_NE(s.device_name().find("llvmpipe"), std::string::npos) << s.device_name();
  EXPECT_EQ(s.max_side(), 16384u);
  EXPECT_TRUE(s.has_timestamps());
  EXPECT_EQ(s.occluder_side(), 256u);
  EXPECT_EQ(s.region_capacity(), 8192u);
  auto idx = s.buffer_bytes("warp idx");
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->size(), canonical_face().triangles.size() * 4);
  EXPECT_EQ(idx->size(), 3498u * 4);
  EXPECT_EQ(std::memcmp(idx->data(), canonical_face().triangles.data(), idx->size()), 0);
  EXPECT_EQ(s.buffer_bytes("uniforms")->size(), 544u);
  EXPECT_EQ(s.buffer_bytes("ops")->size(), 1040u);
  EXPECT_EQ(s.buffer_bytes("warp vb")->size(), 23560u);
  EXPECT_EQ(s.buffer_bytes("region vb")->size(), 327680u);
}

TEST_F(GpuTest, TimestampsOffLeavesNoGpuTimeAndSamePixels) {
  const std::vector<uint8_t> in = pattern(32, 24);
  std::vector<uint8_t> with = in;
  RenderInput input = test_graph::plain_input(32, 24);
  input.uniforms.retouch2.w = 0.5f;  // brightness: the final pass changes every pixel
  ASSERT_TRUE(sink(true).render_frame(with, 32, 24, input));
  ASSERT_TRUE(sink().last_gpu_ms().has_value());

  auto other = VulkanSink::create(test_graph::validated_options(log_, false));
  ASSERT_TRUE(other) << other.error();
  EXPECT_FALSE((*other)->has_timestamps());
  std::vector<uint8_t> without = in;
  ASSERT_TRUE((*other)->render_frame(without, 32, 24, input));
  EXPECT_FALSE((*other)->last_gpu_ms().has_value());
  EXPECT_EQ(with, without);
  EXPECT_NE(with, in);
}

TEST_F(GpuTest, OpsBlockKeepsTheFirst32) {
  std::vector<Op> ops(40);
  for (std::size_t i = 0; i < ops.size(); ++i) ops[i] = {2.0f, float(i), 1, 1, 0, 0, 0, float(i)};
  std::vector<Vertex> mesh(kGraphPointCount);
  RenderInput in = test_graph::plain_input(16, 16);
  in.warp_mesh = mesh;
  in.ops = ops;
  std::vector<uint8_t> px = pattern(16, 16);
  ASSERT_TRUE(sink().render_frame(px, 16, 16, in));
  auto block = sink().buffer_bytes("ops");
  ASSERT_TRUE(block);
  float head[4];
  std::memcpy(head, block->data(), 16);
  EXPECT_EQ(head[0], 32.0f);
  EXPECT_EQ(head[1], 0.0f);
  Op last;
  std::memcpy(&last, block->data() + 16 + 31 * sizeof(Op), sizeof(Op));
  EXPECT_EQ(last.cx, 31.0f);
}

TEST_F(GpuTest, RegionBufferGrowsToAPowerOfTwo) {
  std::vector<Vertex> mesh(kGraphPointCount);
  std::vector<Vertex> regions(9000);
  RenderInput in = test_graph::plain_input(16, 16);
  in.uv_mesh = mesh;
  in.region_vertices = regions;
  std::vector<uint8_t> px = pattern(16, 16);
  ASSERT_TRUE(sink().render_frame(px, 16, 16, in));
  EXPECT_EQ(sink().region_capacity(), 16384u);
  EXPECT_EQ(sink().buffer_bytes("region vb")->size(), 655360u);
}

TEST_F(GpuTest, SteadyFramesCreateNoObjectsAndOccluderSideRebuilds) {
  std::vector<Vertex> mesh(kGraphPointCount);
  RenderInput in = test_graph::plain_input(40, 30);
  in.warp_mesh = mesh;
  in.uv_mesh = mesh;
  in.whole_frame_wanted = true;
  std::vector<uint8_t> occ(256 * 256 * 4, 0);
  in.occluder_pixels = occ;
  in.occluder_side = 256;
  std::vector<uint8_t> px = pattern(40, 30);
  ASSERT_TRUE(sink().render_frame(px, 40, 30, in));
  const uint64_t after_first = sink().objects_created();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sink().render_frame(px, 40, 30, in));
  EXPECT_EQ(sink().objects_created(), after_first);

  std::vector<uint8_t> occ320(320 * 320 * 4, 0);
  in.occluder_pixels = occ320;
  in.occluder_side = 320;
  ASSERT_TRUE(sink().render_frame(px, 40, 30, in));
  EXPECT_EQ(sink().occluder_side(), 320u);
  EXPECT_GT(sink().objects_created(), after_first);
  auto occluder = sink().read_target("occluder");
  ASSERT_TRUE(occluder);
  EXPECT_EQ(occluder->width, 320u);
}

TEST_F(GpuTest, TwoRenderersOnTwoThreads) {
  std::latch start(2);
  std::array<bool, 2> same{};
  std::array<std::string, 2> errors;
  auto body = [&](int k) {
    auto made = VulkanSink::create(test_graph::validated_options(log_));
    start.arrive_and_wait();
    if (!made) {
      errors[k] = made.error();
      return;
    }
    bool all = true;
    for (int i = 0; i < 5; ++i) {
      const uint32_t w = 48 + 8 * k, h = 32;
      std::vector<uint8_t> px = pattern(w, h);
      auto done = (*made)->render_frame(px, w, h, test_graph::plain_input(w, h));
      all = all && done && px == pattern(w, h);
    }
    same[k] = all;
  };
  {
    std::jthread a(body, 0);
    std::jthread b(body, 1);
  }
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
  EXPECT_TRUE(same[0]);
  EXPECT_TRUE(same[1]);
}

TEST_F(GpuTest, NoDriverGivesNoAdapter) {
  setenv("VK_DRIVER_FILES", "/nonexistent/none.json", 1);
  setenv("VK_ICD_FILENAMES", "/nonexistent/none.json", 1);
  auto made = VulkanSink::create({});
  test_graph::pin_lavapipe();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().rfind("no GPU adapter: ", 0), 0u) << made.error();
}

TEST_F(GpuTest, GpuRendererCreateHoldsTheVulkanSink) {
  auto renderer = GpuRenderer::create(test_graph::validated_options(log_));
  ASSERT_TRUE(renderer) << renderer.error();
  EXPECT_EQ(renderer->face().triangles.size(), 3498u);
}

}  // namespace
}  // namespace vz::graph
