// The Vulkan renderer on lavapipe under the validation layer: set-up, frame structure, readback,
// timestamps and refused inputs. Pass-level maths is checked in gpu_passes_test.cpp.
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

// Frames with nothing but the final pass and no retouch come back exactly as they went in; the
// widths cover the single copy (row already 256-aligned) and the row-by-row copy.
TEST_F(GpuTest, PassThroughFramesOfSeveralSizes) {
  struct Case {
    uint32_t w, h;
  };
  for (Case c : {Case{1, 1}, Case{64, 48}, Case{1000, 3}, Case{1920, 2}, Case{7, 5}, Case{320, 240}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::vector<uint8_t> in = pattern(c.w, c.h);
    std::vector<uint8_t> px = in;
    auto done = sink().render_frame(px, c.w, c.h, test_graph::plain_input(c.w, c.h));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(px, in);
    EXPECT_EQ(sink().last_passes(), std::vector<int>{14});
    ASSERT_TRUE(sink().last_gpu_ms().has_value());
    EXPECT_TRUE(std::isfinite(*sink().last_gpu_ms()));
    EXPECT_GT(*sink().last_gpu_ms(), 0.0f);
  }
}

TEST_F(GpuTest, OnePixelFrameHasOnePixelHalfAndQuarterTargets) {
  std::vector<uint8_t> px = {10, 20, 30, 255};
  RenderInput in = test_graph::plain_input(1, 1);
  in.whole_frame_wanted = true;
  ASSERT_TRUE(sink().render_frame(px, 1, 1, in));
  EXPECT_EQ((std::vector<uint8_t>{10, 20, 30, 255}), px);
  for (const char* label : {"s2", "s4", "g4", "ba"}) {
    auto t = sink().read_target(label);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->width, 1u) << label;
    EXPECT_EQ(t->height, 1u) << label;
  }
}

TEST_F(GpuTest, TimestampsOffLeavesNoGpuTimeAndSamePixels) {
  const std::vector<uint8_t> in = pattern(32, 24);
  std::vector<uint8_t> with = in;
  RenderInput input = test_graph::plain_input(32, 24);
  input.uniforms.retouch2.w = 0.5f;   // brightness: the final pass changes every pixel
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

TEST_F(GpuTest, PassesFollowTheInput) {
  const uint32_t w = 64, h = 48;
  std::vector<Vertex> mesh(kGraphPointCount);
  std::vector<uint8_t> px = pattern(w, h);
  struct Case {
    const char* name;
    bool warp, uv, gauss;
    std::vector<int> passes;
  };
  const std::vector<Case> cases = {
      {"none", false, false, false, {14}},
      {"warp", true, false, false, {1, 2, 3, 14}},
      {"uv", false, true, false, {4, 5, 6, 7, 8, 9, 10, 11, 14}},
      {"gaussian", false, false, true, {8, 9, 12, 13, 14}},
      {"all", true, true, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderInput in = test_graph::plain_input(w, h);
    if (c.warp) in.warp_mesh = mesh;
    if (c.uv) in.uv_mesh = mesh;
    in.whole_frame_wanted = c.gauss;
    ASSERT_TRUE(sink().render_frame(px, w, h, in));
    EXPECT_EQ(sink().last_passes(), c.passes);
    EXPECT_TRUE(sink().last_gpu_ms().has_value());
  }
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

// Inputs the device cannot take are refused before anything is uploaded; the pixels stay as they
// were and the next frame renders.
TEST_F(GpuTest, BadInputsLeavePixelsAndTheNextFrameRenders) {
  std::vector<Vertex> long_mesh(kGraphPointCount + 1);
  std::vector<uint8_t> short_occ(256 * 256 * 4 - 1, 7);
  struct Case {
    const char* name;
    uint32_t w, h;
    std::size_t len;
    int variant;   // 0 plain, 1 long warp mesh, 2 long uv mesh, 3 short occluder, 4 zero occluder side
    std::string message;
  };
  const std::vector<Case> cases = {
      {"one byte short", 8, 8, 8 * 8 * 4 - 1, 0, "frame is 255 bytes, 8x8 RGBA8 is 256"},
      {"zero width", 0, 8, 0, 0, "GPU: a frame of 0x8 has no pixels"},
      {"oversize", 16385, 1, 16385 * 4, 0, "GPU: a frame of 16385x1 exceeds the device's largest texture side 16384"},
      {"long warp mesh", 8, 8, 256, 1, "GPU: a mesh of 590 vertices exceeds the 589 of the face graph"},
      {"long uv mesh", 8, 8, 256, 2, "GPU: a mesh of 590 vertices exceeds the 589 of the face graph"},
      {"short occluder", 8, 8, 256, 3, "GPU: occluder square of side 256 has 262143 bytes"},
      {"zero occluder side", 8, 8, 256, 4, "GPU: occluder square of side 0 has 262143 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> px(c.len, 99);
    RenderInput in = test_graph::plain_input(std::max(c.w, 1u), std::max(c.h, 1u));
    in.uniforms.retouch2.w = 1.0f;
    if (c.variant == 1) in.warp_mesh = long_mesh;
    if (c.variant == 2) in.uv_mesh = long_mesh;
    if (c.variant >= 3) {
      in.occluder_pixels = short_occ;
      in.occluder_side = c.variant == 3 ? 256 : 0;
    }
    auto done = sink().render_frame(px, c.w, c.h, in);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().substr(0, c.message.size()), c.message);
    EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](uint8_t v) { return v == 99; }));

    std::vector<uint8_t> next = pattern(8, 8);
    RenderInput ok = test_graph::plain_input(8, 8);
    ASSERT_TRUE(sink().render_frame(next, 8, 8, ok));
    EXPECT_EQ(next, pattern(8, 8));
  }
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
