// The final pass drawn with only the stages a frame uses, the face stages only over the pixels that
// can show the face, and every pass only where it can change pixels: on each renderer every frame
// comes out exactly as that renderer draws it with every stage and every pass over its whole target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "vz/graph/final_variant.h"
#include "vz/graph/frame.h"
#include "vz/graph/gpu.h"
#include "vz/test_graph/gpu_env.h"
#include "vz/test_graph/renderers.h"
#include "vz/test_graph/synthetic_face.h"

namespace vz::graph {
namespace {

using test_graph::ValidationLog;

class VariantsTest : public ::testing::TestWithParam<test_graph::Renderer> {
 protected:
  static constexpr uint32_t kW = 320, kH = 240;
  void SetUp() override {
    test_graph::pin_lavapipe();
    log_ = std::make_shared<ValidationLog>();
    fast_ = test_graph::make_renderer(GetParam(), log_);
    general_ = test_graph::make_renderer(GetParam(), log_, true);
    ASSERT_TRUE(fast_ && general_);
  }
  void TearDown() override {
    fast_.reset();
    general_.reset();
    EXPECT_TRUE(log_->messages().empty()) << log_->joined();
  }

  // What the frame graph hands the renderer for this look on the picture, with or without the face.
  static test_graph::RecordedFrame record(const char* look, const Landmarks* lm, const std::vector<uint8_t>& pic) {
    auto log = std::make_shared<test_graph::SinkLog>();
    GpuRenderer recorder(std::make_unique<test_graph::FakeRenderSink>(log));
    recorder.prepare_still();
    std::vector<uint8_t> scratch = pic;
    EXPECT_TRUE(graph_frame(recorder, scratch, kW, kH, lm, nullptr, test_graph::look_from_json(look), 250));
    EXPECT_EQ(log->frames.size(), 1u);
    return log->frames.empty() ? test_graph::RecordedFrame{} : log->frames.back();
  }

  std::shared_ptr<ValidationLog> log_;
  std::unique_ptr<test_graph::RendererUnderTest> fast_;
  std::unique_ptr<test_graph::RendererUnderTest> general_;
};

std::size_t count_differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

TEST_P(VariantsTest, EveryFrameMatchesTheGeneralPipeline) {
  constexpr const char* kWholeFrame =
      R"({"light.brightness": 30, "skin.retouch.fixshadow": 50, "light.saturation": -40, "skin.retouch.structure": 20})";
  constexpr const char* kFull =
      R"({"face.jaw.width": -60, "face.eyes.pupils": 60, "skin.smooth.blemish": 60, "skin.smooth.even": 40,
          "light.brightness": 20, "skin.retouch.fixshadow": 30, "makeup.lips.shade": "red", "makeup.lips.amount": 60,
          "makeup.blush.shade": "peach", "makeup.blush.amount": 50, "face.eyes.contact": 100})";
  constexpr const char* kMakeUp =
      R"({"makeup.lips.shade": "red", "makeup.lips.amount": 80, "makeup.lips.shine": 60, "makeup.brows.darkness": 50,
          "makeup.liner.amount": 70, "face.eyes.clarity": 60, "skin.dark.circles": 50})";
  struct Case {
    const char* name;
    const char* look;
    bool face;
    Vec2 centre;
    bool short_path;               // no pixel runs the face stages
    std::vector<Pass> passes;      // empty: not checked
    std::optional<Op> extra_push;  // pushes content far out of the face box
  };
  using enum Pass;
  const std::vector<Pass> whole_frame = {kHalfFrame, kQuarterFrame, kFrameBlurX, kFrameBlurY, kFinal};
  const std::vector<Case> cases = {
      {"whole-frame settings, no face", kWholeFrame, false, {160, 120}, true, whole_frame, {}},
      {"whole-frame settings with a face", kWholeFrame, true, {160, 120}, true, whole_frame, {}},
      {"brightness alone, no face", R"({"light.brightness": -30})", false, {160, 120}, true, {}, {}},
      {"full look", kFull, true, {160, 120}, false, {}, {}},
      {"make-up, face at the frame's corner", kMakeUp, true, {40, 30}, false, {}, {}},
      {"full look with a long push at the box's edge", kFull, true, {160, 120}, false, {}, Op{1, 0, 0, 50, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_graph::FacePose pose;
    pose.scale = 6;
    pose.shift = c.centre;
    const Landmarks lm = test_graph::synthetic_landmarks(pose);
    const std::vector<uint8_t> pic = test_graph::painted_face(lm, kW, kH).rgba;
    test_graph::RecordedFrame rec = record(c.look, c.face ? &lm : nullptr, pic);
    if (c.extra_push) {
      // What lies 30 px inside the box's left edge shows 40 px outside it.
      Op push = *c.extra_push;
      push.cx = rec.uniforms.bbox.x + 30;
      push.cy = (rec.uniforms.bbox.y + rec.uniforms.bbox.w) / 2;
      push.push_x = -70;
      rec.ops.push_back(push);
    }
    const RenderInput in = rec.input();

    std::vector<uint8_t> fast = pic, general = pic;
    ASSERT_TRUE(fast_->render_frame(fast, kW, kH, in));
    ASSERT_TRUE(general_->render_frame(general, kW, kH, in));
    EXPECT_EQ(count_differing(fast, general), 0u);
    EXPECT_NE(fast, pic);
    if (!c.passes.empty()) EXPECT_EQ(fast_->last_passes(), c.passes);
    EXPECT_EQ(fast_->last_face_area().has_value(), !c.short_path);
    if (auto area = fast_->last_face_area()) {
      // The face stages cover the face's box and what the warp brings into it, within the frame.
      const auto [x, y, w, h] = *area;
      EXPECT_LE(float(x), in.uniforms.bbox.x);
      EXPECT_LE(float(y), in.uniforms.bbox.y);
      EXPECT_GE(float(x + w), in.uniforms.bbox.z);
      EXPECT_GE(float(y + h), in.uniforms.bbox.w);
      EXPECT_LE(x + w, kW);
      EXPECT_LE(y + h, kH);
      if (c.extra_push) {
        EXPECT_LE(float(x), in.uniforms.bbox.x - 70);
      } else {
        EXPECT_LT(uint64_t(w) * h, uint64_t(kW) * kH);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothRenderers, VariantsTest,
                         ::testing::Values(test_graph::Renderer::kVulkan, test_graph::Renderer::kCpu),
                         test_graph::renderer_name);

// The warp's reach bounds every offset the displacement pass can write; ops whose shape leaves it
// unbounded give the whole frame to the face stages.
TEST(FinalVariantTest, WarpReachAndFaceArea) {
  std::vector<Vertex> mesh(3);
  mesh[1].a = {3, 4, 0, 1};  // an offset of 5 px
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    bool warp;
    std::vector<Op> ops;
    float low, high;  // the reach lies in [low, high]
  };
  const std::vector<Case> cases = {
      {"no warp", false, {}, 0, 0},
      {"mesh alone", true, {}, 5, 7},
      {"push", true, {{1, 10, 10, 8, 6, 8, 0, 0}}, 15, 17},
      {"magnify", true, {{2, 10, 10, 10, 0, 0, 0.25f, 0}}, 5 + 18 * 0.2f, 7 + 18 * 0.2f},
      {"shrink", true, {{2, 10, 10, 10, 0, 0, -0.2f, 0}}, 5 + 18 * 0.25f, 7 + 18 * 0.25f},
      {"zero radius", true, {{1, 10, 10, 0, 6, 8, 0, 0}}, kInf, kInf},
      {"scale of -1", true, {{2, 10, 10, 10, 0, 0, -1, 0}}, kInf, kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderInput in;
    if (c.warp) in.warp_mesh = mesh;
    in.ops = c.ops;
    const float reach = warp_reach(in);
    EXPECT_GE(reach, c.low);
    EXPECT_LE(reach, c.high);
  }

  // The field's support in half-size texels: the mesh's box with the blurs' reach, and each op's disc.
  RenderInput field;
  EXPECT_FALSE(displacement_support(field, 320, 240).has_value());  // no warp
  std::vector<Vertex> point(1);
  point[0].pos = {101, 101};  // half texel 50
  field.warp_mesh = point;
  field.displacement_sigma = 1;  // taps one texel apart: the blurs reach 2 x 8 texels
  const auto near = displacement_support(field, 320, 240);
  ASSERT_TRUE(near);
  EXPECT_LE((*near)[0], 50u - 16u);
  EXPECT_GE((*near)[0] + (*near)[2], 51u + 16u);
  EXPECT_LT((*near)[2], 60u);
  const std::vector<Op> far_push = {{1, 500, 100, 20, 40, 0, 0, 0}};  // lands at half (270, 50)
  field.ops = far_push;
  const auto with_push = displacement_support(field, 320, 240);
  ASSERT_TRUE(with_push);
  EXPECT_GE((*with_push)[0] + (*with_push)[2], 270u + 10u);
  EXPECT_LE((*with_push)[0] + (*with_push)[2], 320u);
  const std::vector<Op> bad = {{2, 500, 100, -5, 0, 0, 0.2f, 0}};
  field.ops = bad;
  EXPECT_FALSE(displacement_support(field, 320, 240).has_value());

  // The feathered masks' support: the triangles' box with both blurs' reach, or nothing at all.
  RenderInput masks;
  masks.region_sigma = 1;
  EXPECT_EQ(region_support(masks, 320, 240), (std::array<uint32_t, 4>{0, 0, 0, 0}));
  std::vector<Vertex> triangle = {
      {{101, 101}, {1, 0, 0, 0}, {}}, {{141, 101}, {1, 0, 0, 0}, {}}, {{101, 121}, {1, 0, 0, 0}, {}}};
  masks.region_vertices = triangle;  // half texels 50..70 x 50..60
  const auto feather = region_support(masks, 320, 240);
  EXPECT_LE(feather[0], 50u - 16u);
  EXPECT_LE(feather[1], 50u - 16u);
  EXPECT_GE(feather[0] + feather[2], 71u + 16u);
  EXPECT_GE(feather[1] + feather[3], 61u + 16u);
  EXPECT_LT(feather[2], 80u);

  Uniforms u;
  u.bbox = {100, 50, 200, 150};
  EXPECT_EQ(face_area(u, 0, 640, 480), (std::array<uint32_t, 4>{99, 49, 102, 102}));
  EXPECT_EQ(face_area(u, 10.5f, 640, 480), (std::array<uint32_t, 4>{88, 38, 124, 124}));
  EXPECT_EQ(face_area(u, kInf, 640, 480), (std::array<uint32_t, 4>{0, 0, 640, 480}));
  EXPECT_EQ(face_area(u, 0, 120, 80), (std::array<uint32_t, 4>{99, 49, 21, 31}));
  u.bbox = {300, 50, 200, 150};  // empty box: no pixel shows the face
  EXPECT_FALSE(face_area(u, 0, 640, 480).has_value());
  u.bbox = {700, 500, 800, 600};  // beyond the frame
  EXPECT_FALSE(face_area(u, 0, 640, 480).has_value());
}

// With the whole face graph, the field's support is the box of the triangles that move a corner (with
// the blurs' reach): a face moving nothing has none, one moved point only its own triangles.
TEST(FinalVariantTest, DisplacementSupportFollowsTheMovingTriangles) {
  test_graph::FacePose pose;
  pose.scale = 10;
  pose.shift = {320, 240};
  const Landmarks lm = test_graph::synthetic_landmarks(pose);
  GraphPoints points{};
  for (std::size_t i = 0; i < kLandmarkCount; ++i) points[i] = lm[i];
  graph_points_of(lm, points);
  std::vector<Vertex> still;
  for (const Vec2& p : points) still.push_back({p, {0, 0, 0, 1}, {}});
  // The box of the triangles around vertex `moved`, in half texels, with the blurs' 16 texels.
  const auto& triangles = canonical_face().triangles;
  auto around = [&](std::size_t moved) {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
      if (triangles[t] != moved && triangles[t + 1] != moved && triangles[t + 2] != moved) continue;
      for (std::size_t k = 0; k < 3; ++k) {
        const Vec2 p = still[triangles[t + k]].pos;
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
      }
    }
    return std::array<float, 4>{x0 / 2 - 16, y0 / 2 - 16, x1 / 2 + 16, y1 / 2 + 16};
  };
  struct Case {
    const char* name;
    std::size_t moved;  // the vertex given an offset; none past the graph
    Vec4 offset;
  };
  constexpr std::size_t chin = 152;
  const std::vector<Case> cases = {
      {"nothing moves", kGraphPointCount, {}},
      {"one point moves", chin, {0, -3, 0, 1}},
      {"one point, x only", chin, {2, 0, 0, 1}},
      {"one point, unknown offset", chin, {std::nanf(""), 0, 0, 1}},
  };
  RenderInput in;
  in.displacement_sigma = 1;  // taps one texel apart: the blurs reach 2 x 8 texels
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Vertex> mesh = still;
    if (c.moved < mesh.size()) mesh[c.moved].a = c.offset;
    in.warp_mesh = mesh;
    const auto support = displacement_support(in, 640, 480);
    ASSERT_TRUE(support);
    const auto [x, y, w, h] = *support;
    if (c.moved >= mesh.size()) {
      EXPECT_EQ(w * h, 0u);
      continue;
    }
    const auto want = around(c.moved);
    EXPECT_LE(float(x), want[0]);
    EXPECT_LE(float(y), want[1]);
    EXPECT_GE(float(x + w), want[2]);
    EXPECT_GE(float(y + h), want[3]);
    // And little more: the still triangles elsewhere on the face add nothing.
    EXPECT_LT(float(w), (want[2] - want[0]) + 16);
    EXPECT_LT(float(h), (want[3] - want[1]) + 16);
  }
  // The still face's box is the support when the mesh is shorter than the graph (older vertices).
  std::vector<Vertex> part(still.begin(), still.begin() + 10);
  in.warp_mesh = part;
  const auto partial = displacement_support(in, 640, 480);
  ASSERT_TRUE(partial);
  EXPECT_GT((*partial)[2], 16u);
}

// Each tile of the face area carries a mask's stages only when its pixels, moved by up to the warp's
// reach, can sample that mask; without this frame's masks every tile carries every stage.
TEST(FinalVariantTest, FaceTilesCarryOnlyTheStagesTheyCanShow) {
  const uint32_t lips = 1u << kStageLips, eyes = 1u << kStageEyes, tone = 1u << kStageTone;
  const uint32_t stages = (1u << kStageFace) | lips | eyes | tone;
  // One lips triangle around (40, 40); eye contact around (200, 40) with an iris radius of 5.
  std::vector<Vertex> regions = {
      {{30, 30}, {0, 1, 0, 0}, {}}, {{50, 30}, {0, 1, 0, 0}, {}}, {{40, 50}, {0, 1, 0, 0}, {}}};
  std::vector<Vertex> mesh(3);
  RenderInput in;
  in.region_vertices = regions;
  in.uniforms.gaze[0] = {200, 40, 5, 1};
  const std::array<uint32_t, 4> area = {0, 0, 256, 128};
  // The stages a pixel is drawn with: those of the last draw over it.
  auto stages_at = [&](const std::vector<FaceDraw>& draws, uint32_t x, uint32_t y) {
    for (auto d = draws.rbegin(); d != draws.rend(); ++d) {
      if (x >= d->rect[0] && x < d->rect[0] + d->rect[2] && y >= d->rect[1] && y < d->rect[1] + d->rect[3]) {
        return d->stages;
      }
    }
    ADD_FAILURE() << "no draw covers " << x << "," << y;
    return 0u;
  };

  EXPECT_EQ(face_draws(in, stages, area, 0), (std::vector<FaceDraw>{{area, stages}}));  // no uv mesh
  in.uv_mesh = mesh;
  struct Case {
    float reach;
    uint32_t x, y, want;
  };
  const std::vector<Case> cases = {
      {0, 10, 10, stages & ~eyes},            // the lips' tile
      {0, 100, 10, stages & ~lips & ~eyes},   // between them
      {0, 200, 40, stages & ~lips},           // the eye's spot
      {0, 200, 15, stages & ~lips & ~eyes},   // the eye's tile, outside the spot
      {0, 100, 100, stages & ~lips & ~eyes},  // below
      {80, 100, 10, stages},                  // a warp that far brings both in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " reach " + std::to_string(c.reach));
    const std::vector<FaceDraw> draws = face_draws(in, stages, area, c.reach);
    EXPECT_EQ(stages_at(draws, c.x, c.y), c.want);
    // Every pixel of the area is drawn, and nothing outside it.
    std::vector<int> drawn(256 * 128, 0);
    for (const FaceDraw& d : draws) {
      ASSERT_LE(d.rect[0] + d.rect[2], 256u);
      ASSERT_LE(d.rect[1] + d.rect[3], 128u);
      for (uint32_t y = d.rect[1]; y < d.rect[1] + d.rect[3]; ++y) {
        for (uint32_t x = d.rect[0]; x < d.rect[0] + d.rect[2]; ++x) drawn[y * 256 + x] = 1;
      }
    }
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 1), 256 * 128);
  }

  // A whole uv mesh gathered at (40, 40): tiles it cannot reach take the outside stages alone.
  std::vector<Vertex> gathered(kGraphPointCount);
  for (Vertex& v : gathered) v.pos = {40, 40};
  in.uv_mesh = gathered;
  const std::vector<FaceDraw> draws = face_draws(in, stages, area, 0);
  EXPECT_EQ(stages_at(draws, 10, 10), stages & ~eyes);
  EXPECT_EQ(stages_at(draws, 210, 100), outside_stages(stages));
}

// Stages whose amounts are zero are left out; without the face, only the whole-frame ones remain.
TEST(FinalVariantTest, StagesFollowTheUniforms) {
  Uniforms u;
  EXPECT_EQ(final_stages(u), 0u);
  u.retouch2.w = -0.2f;
  EXPECT_EQ(final_stages(u), 1u << kStageFinish);
  u.retouch2.z = -0.5f;  // structure acts only above 0
  EXPECT_EQ(final_stages(u), 1u << kStageFinish);
  u.retouch2.x = 0.3f;
  EXPECT_EQ(final_stages(u), (1u << kStageFinish) | (1u << kStageShadow));
  u.retouch2.x = 0;
  u.lips.w = 0.5f;  // a face stage, but no face: left out
  EXPECT_EQ(final_stages(u), 1u << kStageFinish);
  u.face = {10, 1, 1, 1};
  EXPECT_EQ(final_stages(u), (1u << kStageFinish) | (1u << kStageWarp) | (1u << kStageFace) | (1u << kStageLips));
  EXPECT_EQ(outside_stages(final_stages(u)), (1u << kStageFinish) | (1u << kStageWarp));
  u.lips.w = 0;
  u.blush.w = 0.5f;  // one coat of blush
  EXPECT_EQ(final_stages(u) & ((1u << kStageBlush) | (1u << kStageBlushTwice)), 1u << kStageBlush);
  u.blush.w = 1.0f;  // 0.6 + 1 > 1: a second coat
  EXPECT_EQ(final_stages(u) & ((1u << kStageBlush) | (1u << kStageBlushTwice)),
            (1u << kStageBlush) | (1u << kStageBlushTwice));
  u.tone.w = std::nanf("");  // unknown amounts keep their stage
  EXPECT_TRUE(final_stages(u) & (1u << kStageShine));
}

}  // namespace
}  // namespace vz::graph
