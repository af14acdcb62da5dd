// What both renderers (Vulkan on lavapipe and the CPU one) do with whole frames: frames of every
// size, the passes each input runs, and inputs refused before anything is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "vz/graph/face.h"
#include "vz/test_graph/gpu_env.h"
#include "vz/test_graph/renderers.h"

namespace vz::graph {
namespace {

using test_graph::Renderer;
using RendererFramesTest = test_graph::RendererTest;

// Camera frames are opaque: the final pass always writes alpha 1.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = i % 4 == 3 ? 255 : uint8_t((i * 37 + i / 7) & 255);
  return px;
}

// Frames with nothing but the final pass and no retouch come back exactly as they went in; the
// widths cover the single copy (row already 256-aligned) and the row-by-row copy.
TEST_P(RendererFramesTest, PassThroughFramesOfSeveralSizes) {
  struct Case {
    uint32_t w, h;
  };
  for (Case c : {Case{1, 1}, Case{64, 48}, Case{1000, 3}, Case{1920, 2}, Case{7, 5}, Case{320, 240}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::vector<uint8_t> in = pattern(c.w, c.h);
    std::vector<uint8_t> px = in;
    auto done = sink_->render_frame(px, c.w, c.h, test_graph::plain_input(c.w, c.h));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(px, in);
    EXPECT_EQ(sink_->last_passes(), std::vector<Pass>{Pass::kFinal});
    ASSERT_TRUE(sink_->last_gpu_ms().has_value());
    EXPECT_TRUE(std::isfinite(*sink_->last_gpu_ms()));
    EXPECT_GT(*sink_->last_gpu_ms(), 0.0f);
  }
}

TEST_P(RendererFramesTest, OnePixelFrameHasOnePixelHalfAndQuarterTargets) {
  std::vector<uint8_t> px = {10, 20, 30, 255};
  RenderInput in = test_graph::plain_input(1, 1);
  in.whole_frame_wanted = true;
  ASSERT_TRUE(sink_->render_frame(px, 1, 1, in));
  EXPECT_EQ((std::vector<uint8_t>{10, 20, 30, 255}), px);
  for (const char* label : {"s2", "s4", "g4", "ba"}) {
    auto t = sink_->read_target(label);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->width, 1u) << label;
    EXPECT_EQ(t->height, 1u) << label;
  }
}

// Across frame sizes (odd ones and a single pixel among them, the targets made again each time).
TEST_P(RendererFramesTest, PassesFollowTheInput) {
  std::vector<Vertex> mesh(kGraphPointCount);
  struct Case {
    const char* name;
    bool warp, uv, gauss;
    std::vector<Pass> passes;
  };
  using enum Pass;
  const std::vector<Case> cases = {
      {"none", false, false, false, {kFinal}},
      {"warp", true, false, false, {kWarpMesh, kWarpBlurX, kDisplacement, kFinal}},
      {"uv",
       false,
       true,
       false,
       {kUvMesh, kRegions, kFeatherX, kFeatherY, kHalfFrame, kQuarterFrame, kSmoothHalf, kSmoothQuarter, kFinal}},
      {"gaussian", false, false, true, {kHalfFrame, kQuarterFrame, kFrameBlurX, kFrameBlurY, kFinal}},
      {"all",
       true,
       true,
       true,
       {kWarpMesh, kWarpBlurX, kDisplacement, kUvMesh, kRegions, kFeatherX, kFeatherY, kHalfFrame, kQuarterFrame,
        kSmoothHalf, kSmoothQuarter, kFrameBlurX, kFrameBlurY, kFinal}},
  };
  for (auto [w, h] : {std::pair{64u, 48u}, std::pair{7u, 5u}, std::pair{1u, 1u}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(w) + "x" + std::to_string(h));
      std::vector<uint8_t> px = pattern(w, h);
      RenderInput in = test_graph::plain_input(w, h);
      if (c.warp) in.warp_mesh = mesh;
      if (c.uv) in.uv_mesh = mesh;
      in.whole_frame_wanted = c.gauss;
      ASSERT_TRUE(sink_->render_frame(px, w, h, in));
      EXPECT_EQ(sink_->last_passes(), c.passes);
      EXPECT_TRUE(sink_->last_gpu_ms().has_value());
      EXPECT_EQ(px, pattern(w, h));  // nothing to draw: the frame comes back as it was
    }
  }
}

// Inputs the renderer cannot take are refused before anything is uploaded; the pixels stay as they
// were and the next frame renders.
TEST_P(RendererFramesTest, BadInputsLeavePixelsAndTheNextFrameRenders) {
  std::vector<Vertex> long_mesh(kGraphPointCount + 1);
  std::vector<uint8_t> short_occ(256 * 256 * 4 - 1, 7);
  struct Case {
    const char* name;
    uint32_t w, h;
    std::size_t len;
    int variant;  // 0 plain, 1 long warp mesh, 2 long uv mesh, 3 short occluder, 4 zero occluder side
    std::string message;
  };
  const std::vector<Case> cases = {
      {"one byte short", 8, 8, 8 * 8 * 4 - 1, 0, "frame is 255 bytes, 8x8 RGBA8 is 256"},
      {"zero width", 0, 8, 0, 0, "GPU: a frame of 0x8 has no pixels"},
      {"oversize", 16385, 1, 16385 * 4, 0, "GPU: a frame of 16385x1 exceeds the "},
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
    auto done = sink_->render_frame(px, c.w, c.h, in);
    ASSERT_FALSE(done);
    std::string message = c.message;  // each renderer names itself
    if (GetParam() == Renderer::kCpu && message.starts_with("GPU: ")) message.replace(0, 3, "CPU");
    EXPECT_EQ(done.error().substr(0, message.size()), message);
    EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](uint8_t v) { return v == 99; }));

    std::vector<uint8_t> next = pattern(8, 8);
    RenderInput ok = test_graph::plain_input(8, 8);
    ASSERT_TRUE(sink_->render_frame(next, 8, 8, ok));
    EXPECT_EQ(next, pattern(8, 8));
  }
}

INSTANTIATE_TEST_SUITE_P(BothRenderers, RendererFramesTest, ::testing::Values(Renderer::kVulkan, Renderer::kCpu),
                         test_graph::renderer_name);

}  // namespace
}  // namespace vz::graph
