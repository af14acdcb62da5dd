// Each pass of both renderers against the double-precision reference, on the renderer's own inputs
// to that pass (read back from the targets). Tolerances are those the Vulkan renderer meets:
// rgba16float targets within 2^-10 relative plus one sub-texel step of the sampler over the input's
// largest neighbour difference; rgba8unorm within 1/255.
#include <gtest/gtest.h>

#include <cmath>

#include "reference.h"
#include "vz/graph/face.h"
#include "vz/graph/gpu.h"
#include "vz/test_graph/gpu_env.h"
#include "vz/test_graph/renderers.h"
#include "vz/test_graph/synthetic_face.h"

namespace vz::graph {
namespace {

namespace ref = test_graph::reference;

class RendererPassTest : public test_graph::RendererTest {
 protected:
  ref::Image target(const char* label) {
    auto t = sink_->read_target(label);
    EXPECT_TRUE(t) << (t ? "" : t.error());
    return t ? ref::from_target(*t) : ref::Image{};
  }

  // Largest sampling error the device's sub-texel precision allows on this input.
  double sub_texel(const ref::Image& input) const {
    return 2.0 * ref::neighbour_step(input) * std::ldexp(1.0, -int(sink_->sub_texel_bits()));
  }

  // Compares all four channels; 'rel' is the relative part, 'abs_tol' the absolute part.
  void expect_near(const ref::Image& gpu, const ref::Image& want, double rel, double abs_tol, int channels = 4) {
    ASSERT_EQ(gpu.w, want.w);
    ASSERT_EQ(gpu.h, want.h);
    double worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < gpu.rgba.size(); ++i) {
      if (int(i % 4) >= channels) continue;
      const double err = std::abs(gpu.rgba[i] - want.rgba[i]) - (rel * std::abs(want.rgba[i]) + abs_tol);
      if (err > worst) {
        worst = err;
        worst_at = i;
      }
    }
    EXPECT_LE(worst, 0.0) << "texel " << (worst_at / 4) % gpu.w << "," << (worst_at / 4) / gpu.w << " channel "
                          << worst_at % 4 << ": gpu " << gpu.rgba[worst_at] << " reference " << want.rgba[worst_at];
  }
};

constexpr double kHalfRel = 1.0 / 1024;
// lavapipe filters 8-bit textures in 8-bit arithmetic: a filtered rgba8 sample is itself rounded
// to a multiple of 1/255.
constexpr double kFilter8 = 0.5 / 255 + 1.0 / 4096;

// A smooth red wave, a green ramp and a blue step edge at x = w / 2.
std::vector<uint8_t> test_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(std::size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = uint8_t(std::lround(255 * (0.5 + 0.4 * std::sin(x / 5.0))));
      p[1] = uint8_t(std::lround(255.0 * y / h));
      p[2] = x < w / 2 ? 50 : 205;
      p[3] = 255;
    }
  }
  return px;
}

TEST_P(RendererPassTest, DownsampleAndGaussianMatchTheReference) {
  const uint32_t w = 64, h = 48, hw = 32, hh = 24, qw = 16, qh = 12;
  for (float sigma : {0.0f, 2.0f, 5.0f}) {
    SCOPED_TRACE("sigma " + std::to_string(sigma));
    std::vector<uint8_t> px = test_frame(w, h);
    const ref::Image src = ref::from_rgba8(px, w, h);
    RenderInput in = test_graph::plain_input(w, h);
    in.whole_frame_wanted = true;
    in.whole_frame_sigma = sigma;
    ASSERT_TRUE(sink_->render_frame(px, w, h, in));

    const ref::Image s2 = target("s2"), s4 = target("s4"), g4a = target("g4a"), g4 = target("g4");
    expect_near(s2, ref::down(src, hw, hh), kHalfRel, kFilter8 + sub_texel(src));
    expect_near(s4, ref::down(s2, qw, qh), kHalfRel, sub_texel(s2));
    expect_near(g4a, ref::blur(s4, qw, qh, {1.0f / qw, 0, sigma, 0}), kHalfRel, sub_texel(s4));
    expect_near(g4, ref::blur(g4a, qw, qh, {0, 1.0f / qh, sigma, 0}), kHalfRel, sub_texel(g4a));
    if (sigma == 0.0f) expect_near(g4a, s4, 0, 0.01);  // sigma 0 acts as 0.3: nearly the input
  }
}

// At half size every target texel sits on the shared corner of 2 x 2 source texels.
TEST_P(RendererPassTest, DownsampleIsTheTwoByTwoMean) {
  const uint32_t w = 16, h = 12;
  std::vector<uint8_t> px = test_frame(w, h);
  const ref::Image src = ref::from_rgba8(px, w, h);
  RenderInput in = test_graph::plain_input(w, h);
  in.whole_frame_wanted = true;
  ASSERT_TRUE(sink_->render_frame(px, w, h, in));
  const ref::Image s2 = target("s2");
  for (uint32_t j = 0; j < h / 2; ++j) {
    for (uint32_t i = 0; i < w / 2; ++i) {
      for (int c = 0; c < 3; ++c) {
        const double mean = (src.at(2 * i, 2 * j)[c] + src.at(2 * i + 1, 2 * j)[c] + src.at(2 * i, 2 * j + 1)[c] +
                             src.at(2 * i + 1, 2 * j + 1)[c]) /
                            4;
        EXPECT_NEAR(s2.at(i, j)[c], mean, mean * kHalfRel + kFilter8) << i << "," << j;
      }
    }
  }
}

TEST_P(RendererPassTest, BilateralMatchesTheReferenceAndKeepsAStepEdge) {
  const uint32_t w = 64, h = 48, hw = 32, hh = 24, qw = 16, qh = 12;
  std::vector<uint8_t> px = test_frame(w, h);
  std::vector<Vertex> mesh(kGraphPointCount);
  RenderInput in = test_graph::plain_input(w, h);
  in.uv_mesh = mesh;
  in.half_bilateral = {1.0f, 0.1f};
  in.quarter_bilateral = {1.5f, 0.1f};
  ASSERT_TRUE(sink_->render_frame(px, w, h, in));
  const ref::Image s2 = target("s2"), s4 = target("s4"), l1 = target("l1"), l2 = target("l2");
  expect_near(l1, ref::bilat(s2, hw, hh, {1.0f / hw, 1.0f / hh, 1.0f, 0.1f}), kHalfRel, sub_texel(s2));
  expect_near(l2, ref::bilat(s4, qw, qh, {1.0f / qw, 1.0f / qh, 1.5f, 0.1f}), kHalfRel, sub_texel(s4));
  // The blue step (50 -> 205 at half x 16) stays a step: each side keeps its own level.
  for (uint32_t j = 0; j < hh; ++j) {
    EXPECT_NEAR(l1.at(13, j)[2], 50 / 255.0, 0.03);
    EXPECT_NEAR(l1.at(18, j)[2], 205 / 255.0, 0.03);
  }
}

// The warp mesh of a small synthetic face with a constant attribute, so the rasterised field is
// that constant wherever the mesh covers a texel and 0 elsewhere.
struct SmallFace {
  std::vector<Vertex> mesh;
  SmallFace(float dx, float dy, float scale, Vec2 centre) {
    test_graph::FacePose pose;
    pose.scale = scale;
    pose.shift = centre;
    const Landmarks lm = test_graph::synthetic_landmarks(pose);
    GraphPoints points{};
    for (std::size_t i = 0; i < kLandmarkCount; ++i) points[i] = lm[i];
    graph_points_of(lm, points);
    for (const Vec2& p : points) mesh.push_back({p, {dx, dy, p.x / 64.0f, 1}, {}});
  }
};

TEST_P(RendererPassTest, AttributeMeshAndDisplacementOps) {
  const uint32_t w = 64, h = 48, hw = 32, hh = 24;
  const SmallFace face(1.5f, -2.0f, 1.2f, {32, 24});
  struct Case {
    const char* name;
    std::vector<Op> ops;
  };
  const std::vector<Case> cases = {
      {"no ops", {}},
      {"push", {{1, 20, 20, 20, 6, 4, 0, 0}}},
      {"radial", {{2, 31, 23, 10, 0, 0, 1, 0}}},
      {"both", {{1, 20, 20, 20, 6, 4, 0, 0}, {2, 41, 23, 6, 0, 0, -0.5f, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> px = test_frame(w, h);
    RenderInput in = test_graph::plain_input(w, h);
    in.warp_mesh = face.mesh;
    in.ops = c.ops;
    in.displacement_sigma = 1.5f;
    ASSERT_TRUE(sink_->render_frame(px, w, h, in));
    const ref::Image a = target("disp a"), b = target("disp b"), d = target("disp");

    // attr: covered texels carry the interpolated attributes exactly, the corner is outside the mesh.
    const auto centre = a.at(16, 12);
    EXPECT_EQ(centre[0], 1.5);
    EXPECT_EQ(centre[1], -2.0);
    EXPECT_NEAR(centre[2], 33.0 / 64.0, 1.0 / 2048);  // x of the texel centre (frame x 33)
    EXPECT_EQ(a.at(0, 0)[3], 0.0);
    expect_near(b, ref::blur(a, hw, hh, {1.0f / hw, 0, 1.5f, 0}), kHalfRel, sub_texel(a));
    const ref::Image want = ref::disp(b, hw, hh, {0, 1.0f / hh, 1.5f, 0}, c.ops, w, h);
    expect_near(d, want, kHalfRel, sub_texel(b) + 1e-4, 2);
  }
}

// The ops on a zero field: a push makes the destination show the centre and ends at its radius; a
// radial scale of 1 halves offsets at the centre and ends at 1.8 r.
TEST_P(RendererPassTest, OpsOnAZeroField) {
  const uint32_t w = 96, h = 64;
  std::vector<Vertex> flat(kGraphPointCount);  // degenerate: nothing drawn, field 0
  std::vector<uint8_t> px = test_frame(w, h);
  RenderInput in = test_graph::plain_input(w, h);
  in.warp_mesh = flat;
  const std::vector<Op> ops = {{1, 21, 21, 20, 6, 4, 0, 0}, {2, 71, 31, 10, 0, 0, 1, 0}};
  in.ops = ops;
  ASSERT_TRUE(sink_->render_frame(px, w, h, in));
  const ref::Image d = target("disp");
  // Half texel (i, j) sits at frame pixel (2i + 1, 2j + 1).
  const auto dest = d.at(13, 12);  // (27, 25) = centre + push
  EXPECT_NEAR(dest[0], -6.0, 6.0 / 1024);
  EXPECT_NEAR(dest[1], -4.0, 4.0 / 1024);
  for (uint32_t j = 0; j < h / 2; ++j) {
    for (uint32_t i = 0; i < w / 2; ++i) {
      const double px_x = 2.0 * i + 1, px_y = 2.0 * j + 1;
      const double from_dest = std::hypot(px_x - 27, px_y - 25);
      const double from_centre = std::hypot(px_x - 71, px_y - 31);
      if (from_dest >= 20 && from_centre > 18) {
        EXPECT_EQ(d.at(i, j)[0], 0.0) << i << "," << j;
        EXPECT_EQ(d.at(i, j)[1], 0.0) << i << "," << j;
      }
    }
  }
  const auto near_centre = d.at(36, 15);          // frame (73, 31): 2 px right of the radial centre
  EXPECT_NEAR(near_centre[0], -1.0, 1.0 / 1024);  // offset -(p - c) s / (1 + s) = -2 / 2
  EXPECT_NEAR(near_centre[1], 0.0, 1e-6);
}

TEST_P(RendererPassTest, RegionsBlendByMaxAndFeatherMatchesTheReference) {
  const uint32_t w = 64, h = 48, hw = 32, hh = 24;
  std::vector<Vertex> mesh(kGraphPointCount);
  auto tri = [](Vec2 a, Vec2 b, Vec2 c, Vec4 va, Vec4 vb) {
    return std::array<Vertex, 3>{Vertex{a, va, vb}, Vertex{b, va, vb}, Vertex{c, va, vb}};
  };
  std::vector<Vertex> regions;
  for (const auto& t : {tri({4, 4}, {50, 6}, {10, 40}, {0.2f, 0.8f, 0, 0.5f}, {0.3f, 0, 0, 0}),
                        tri({20, 10}, {60, 10}, {40, 44}, {0.6f, 0.1f, 0, 0.4f}, {0.1f, 0.9f, 0, 0})}) {
    regions.insert(regions.end(), t.begin(), t.end());
  }
  std::vector<uint8_t> px = test_frame(w, h);
  RenderInput in = test_graph::plain_input(w, h);
  in.uv_mesh = mesh;
  in.region_vertices = regions;
  in.region_sigma = 2.0f;
  in.face_rect = {0, 0, w, h};
  in.half_bilateral = {1, 0.1f};
  in.quarter_bilateral = {1, 0.1f};
  ASSERT_TRUE(sink_->render_frame(px, w, h, in));
  const ref::Image ra = target("ra"), rb = target("rb");
  // Frame (25, 15) lies inside both triangles: the max of each channel.
  const auto both_a = ra.at(12, 7), both_b = rb.at(12, 7);
  EXPECT_NEAR(both_a[0], 0.6, 1.0 / 255);
  EXPECT_NEAR(both_a[1], 0.8, 1.0 / 255);
  EXPECT_NEAR(both_a[3], 0.5, 1.0 / 255);
  EXPECT_NEAR(both_b[0], 0.3, 1.0 / 255);
  EXPECT_NEAR(both_b[1], 0.9, 1.0 / 255);
  EXPECT_EQ(ra.at(31, 23)[0], 0.0);  // outside both
  const ref::Image ta = target("ta"), tb = target("tb"), ba = target("ba"), bb = target("bb");
  // Each tap is rounded by the 8-bit filter and the result once more by the 8-bit target.
  const double tol8 = 1.0 / 255 + kFilter8;
  expect_near(ta, ref::blur(ra, hw, hh, {1.0f / hw, 0, 2, 0}), 0, tol8 + sub_texel(ra));
  expect_near(tb, ref::blur(rb, hw, hh, {1.0f / hw, 0, 2, 0}), 0, tol8 + sub_texel(rb));
  expect_near(ba, ref::blur(ta, hw, hh, {0, 1.0f / hh, 2, 0}), 0, tol8 + sub_texel(ta));
  expect_near(bb, ref::blur(tb, hw, hh, {0, 1.0f / hh, 2, 0}), 0, tol8 + sub_texel(tb));
}

// Feathering and the bilateral passes draw only inside the face rectangle's half and quarter
// scissors; the rest of their targets stays 0.
TEST_P(RendererPassTest, ScissorsKeepTargetsZeroOutsideTheFaceRectangle) {
  const uint32_t w = 64, h = 48;
  std::vector<Vertex> mesh(kGraphPointCount);
  std::vector<uint8_t> px = test_frame(w, h);
  RenderInput in = test_graph::plain_input(w, h);
  in.uv_mesh = mesh;
  in.face_rect = {9, 10, 20, 14};  // half: x 4..15 (ceil 29/2), y 5..12; quarter: x 2..8, y 2..6
  in.half_bilateral = {1, 0.1f};
  in.quarter_bilateral = {1, 0.1f};
  ASSERT_TRUE(sink_->render_frame(px, w, h, in));
  const ref::Image l1 = target("l1"), l2 = target("l2");
  for (uint32_t j = 0; j < l1.h; ++j) {
    for (uint32_t i = 0; i < l1.w; ++i) {
      const bool inside = i >= 4 && i < 15 && j >= 5 && j < 12;
      EXPECT_EQ(l1.at(i, j)[3] != 0.0, inside) << "l1 " << i << "," << j;
    }
  }
  for (uint32_t j = 0; j < l2.h; ++j) {
    for (uint32_t i = 0; i < l2.w; ++i) {
      const bool inside = i >= 2 && i < 8 && j >= 2 && j < 6;
      EXPECT_EQ(l2.at(i, j)[3] != 0.0, inside) << "l2 " << i << "," << j;
    }
  }
}

// The whole-frame finish, with the GPU's colour helpers against the reference's Oklab.
TEST_P(RendererPassTest, FinishMatchesTheReference) {
  const uint32_t w = 32, h = 24;
  struct Case {
    const char* name;
    Vec4 retouch1, retouch2;
    bool gauss;
  };
  const std::vector<Case> cases = {
      {"round trip (structure below 0 does nothing)", {}, {0, 0, -1, 0}, false},
      {"brighter", {}, {0, 0, 0, 0.8f}, false},
      {"darker", {}, {0, 0, 0, -0.8f}, false},
      {"black and white", {0, 0, 0, -1}, {}, false},
      {"cool and cleanse", {1, 1, 0, 0}, {}, false},
      {"warm and saturated", {0, -1, 0, 0.6f}, {}, false},
      {"fix shadow, anti glare, structure", {}, {1, 1, 1, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> px = test_frame(w, h);
    const std::vector<uint8_t> before = px;
    RenderInput in = test_graph::plain_input(w, h);
    in.uniforms.retouch1 = c.retouch1;
    in.uniforms.retouch2 = c.retouch2;
    in.whole_frame_wanted = c.gauss;
    in.whole_frame_sigma = 3;
    ASSERT_TRUE(sink_->render_frame(px, w, h, in));
    const ref::Image g4 = target("g4");
    const ref::Image src = ref::from_rgba8(before, w, h);
    double worst = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const auto s = src.at(x, y);
        const auto g = ref::sample(g4, (x + 0.5) / w, (y + 0.5) / h);
        const auto want = ref::finish({s[0], s[1], s[2]}, {g[0], g[1], g[2]}, in.uniforms);
        for (int k = 0; k < 3; ++k) {
          worst = std::max(worst, std::abs(px[(std::size_t(y) * w + x) * 4 + k] / 255.0 - want[k]));
        }
        if (c.retouch1.w == -1) {
          const uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
          EXPECT_LE(std::abs(p[0] - p[1]), 1);
          EXPECT_LE(std::abs(p[1] - p[2]), 1);
        }
      }
    }
    EXPECT_LE(worst, 1.0 / 255);
  }
}

INSTANTIATE_TEST_SUITE_P(BothRenderers, RendererPassTest,
                         ::testing::Values(test_graph::Renderer::kVulkan, test_graph::Renderer::kCpu),
                         test_graph::renderer_name);

}  // namespace
}  // namespace vz::graph
