#include "vz/graph/frame.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vz/graph/regions.h"
#include "vz/test_graph/synthetic_face.h"

namespace {

using namespace vz::graph;
using vz::test_graph::FacePose;
using vz::test_graph::FakeRenderSink;
using vz::test_graph::Picture;
using vz::test_graph::RecordedFrame;
using vz::test_graph::SinkLog;
using vz::test_graph::synthetic_landmarks;

LookParams look_of(std::string_view json) { return vz::test_graph::look_from_json(json); }

bool finite(const Vec4& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

class FrameGraph : public testing::Test {
 protected:
  static constexpr uint32_t kW = 640, kH = 480;
  std::shared_ptr<SinkLog> log_ = std::make_shared<SinkLog>();
  GpuRenderer renderer_{std::make_unique<FakeRenderSink>(log_)};
  Landmarks lm_ = synthetic_landmarks(FacePose{});
  Picture pic_ = vz::test_graph::painted_face(lm_, kW, kH);

  std::expected<void, std::string> frame(const Landmarks* lm, const LookParams& look, double t,
                                         const OccluderMask* mask = nullptr) {
    return graph_frame(renderer_, pic_.rgba, kW, kH, lm, mask, look, t);
  }
  const RecordedFrame& last() const { return log_->frames.back(); }
};

TEST_F(FrameGraph, LookFadesInOver200ms) {
  const LookParams lips = look_of(R"({"makeup.lips.shade": "nude", "makeup.lips.amount": 100})");
  ASSERT_TRUE(frame(&lm_, lips, 5000));
  EXPECT_NEAR(renderer_.state().look_fade, 33.333f / 200, 1e-6);
  EXPECT_NEAR(last().uniforms.lips.w, 0.0741f, 5e-4);  // S(0.1667)
  ASSERT_TRUE(frame(&lm_, lips, 5010));
  EXPECT_NEAR(renderer_.state().look_fade, 33.333f / 200 + 0.05f, 1e-6);
  ASSERT_TRUE(frame(&lm_, lips, 15010));  // a 10 s gap counts as 250 ms
  EXPECT_EQ(renderer_.state().look_fade, 1.0f);
  EXPECT_EQ(last().uniforms.lips.w, 1.0f);
  ASSERT_TRUE(frame(&lm_, lips, 15000));  // time going back: no step
  EXPECT_EQ(renderer_.state().look_fade, 1.0f);
  EXPECT_TRUE(renderer_.last_stats().gpu_ran);
}

TEST_F(FrameGraph, SmoothsTheShapeButFollowsTheHead) {
  const LookParams lips = look_of(R"({"makeup.lips.shade": "nude", "makeup.lips.amount": 100})");
  const float scale = FacePose{}.scale;
  struct Row {
    float jump_units;
    float followed;
  };
  for (const Row& row : {Row{0.05f, 0.3f}, Row{0.3f, 1.0f}, Row{1.0f, 1.0f}}) {
    SCOPED_TRACE(row.jump_units);
    GpuRenderer renderer(std::make_unique<FakeRenderSink>(log_));
    ASSERT_TRUE(graph_frame(renderer, pic_.rgba, kW, kH, &lm_, nullptr, lips, 0));
    Landmarks moved = lm_;
    moved[10].x += row.jump_units * scale;
    ASSERT_TRUE(graph_frame(renderer, pic_.rgba, kW, kH, &moved, nullptr, lips, 33));
    EXPECT_NEAR(renderer.state().stabilised[10].x - lm_[10].x, row.followed * row.jump_units * scale, 0.02);
  }
  // The whole head moving is followed at once.
  GpuRenderer renderer(std::make_unique<FakeRenderSink>(log_));
  ASSERT_TRUE(graph_frame(renderer, pic_.rgba, kW, kH, &lm_, nullptr, lips, 0));
  FacePose pose;
  pose.shift.x += 37;
  pose.scale *= 1.1f;
  const Landmarks shifted = synthetic_landmarks(pose);
  ASSERT_TRUE(graph_frame(renderer, pic_.rgba, kW, kH, &shifted, nullptr, lips, 33));
  EXPECT_NEAR(renderer.state().stabilised[152].x, shifted[152].x, 0.01);
  EXPECT_NEAR(renderer.state().stabilised[152].y, shifted[152].y, 0.01);
}

TEST_F(FrameGraph, LostFaceFadesOutWhereItWasLastSeen) {
  const LookParams lips = look_of(R"({"makeup.lips.shade": "nude", "makeup.lips.amount": 100})");
  ASSERT_TRUE(frame(&lm_, lips, 0));
  ASSERT_TRUE(frame(&lm_, lips, 250));
  ASSERT_EQ(renderer_.state().look_fade, 1.0f);
  const auto uv_seen = *last().uv_mesh;
  const std::size_t calls = log_->frames.size();
  for (double t : {300.0, 350.0, 400.0}) {
    ASSERT_TRUE(frame(nullptr, lips, t));
    ASSERT_EQ(log_->frames.size(), calls + std::size_t((t - 250) / 50));
    EXPECT_EQ(last().uv_mesh->at(152).pos, uv_seen[152].pos);
  }
  EXPECT_NEAR(last().uniforms.lips.w, smooth01(0.25f), 1e-6);
  ASSERT_TRUE(frame(nullptr, lips, 450));
  EXPECT_EQ(renderer_.state().look_fade, 0.0f);
  EXPECT_EQ(log_->frames.size(), calls + 3);  // nothing to draw: the GPU is skipped
  EXPECT_FALSE(renderer_.last_stats().gpu_ran);
  EXPECT_FALSE(renderer_.last_stats().gpu_ms);
}

TEST_F(FrameGraph, NeutralFramesSkipTheGpu) {
  ASSERT_TRUE(frame(&lm_, look_of("{}"), 0));
  ASSERT_TRUE(frame(nullptr, look_of(R"({"makeup.style.preset": "evening", "face.shape.amount": 50})"), 33));
  EXPECT_TRUE(log_->frames.empty());
  EXPECT_GE(renderer_.last_stats().wall_ms, 0.0);
}

TEST_F(FrameGraph, WholeFrameFinishWithoutAFace) {
  log_->gpu_ms = 2.5f;
  ASSERT_TRUE(frame(nullptr, look_of(R"({"light.brightness": 30})"), 0));
  ASSERT_EQ(log_->frames.size(), 1u);
  const RecordedFrame& f = last();
  EXPECT_EQ(f.uniforms.face, (Vec4{0, 0, 0, 0}));
  EXPECT_EQ(f.uniforms.bbox, (Vec4{0, 0, 0, 0}));
  EXPECT_EQ(f.uniforms.size, (Vec4{640, 480, 1 / 640.0f, 1 / 480.0f}));
  EXPECT_FLOAT_EQ(f.uniforms.retouch2.w, 0.3f);
  EXPECT_EQ(f.face_rect, (std::array<uint32_t, 4>{0, 0, 640, 480}));
  EXPECT_EQ(f.half_bilateral, (std::array<float, 2>{1, 0.06f}));
  EXPECT_EQ(f.quarter_bilateral, (std::array<float, 2>{2, 0.05f}));
  EXPECT_EQ(f.displacement_sigma, 2.0f);
  EXPECT_EQ(f.region_sigma, 2.0f);
  EXPECT_FALSE(f.warp_mesh);
  EXPECT_FALSE(f.uv_mesh);
  EXPECT_TRUE(f.region_vertices.empty());
  EXPECT_TRUE(f.ops.empty());
  EXPECT_FALSE(f.occluder_pixels);
  EXPECT_TRUE(f.whole_frame_wanted);
  EXPECT_EQ(f.whole_frame_sigma, 3.0f);
  EXPECT_EQ(renderer_.last_stats().gpu_ms, 2.5f);
  EXPECT_TRUE(renderer_.last_stats().gpu_ran);
}

TEST_F(FrameGraph, FaceGeometryAndPassParameters) {
  renderer_.prepare_still();
  ASSERT_TRUE(
      frame(&lm_, look_of(R"({"face.nose.tip": 50, "makeup.lips.shade": "red", "makeup.lips.amount": 60})"), 250));
  const RecordedFrame& f = last();
  const FaceFit fit = fit_canonical_face(canonical_face().points, lm_);
  EXPECT_NEAR(f.uniforms.face.x, 40.0f, 1e-3);
  EXPECT_EQ(f.uniforms.face.y, 1.0f);
  EXPECT_EQ(f.uniforms.face.z, 1.0f);
  EXPECT_EQ(f.uniforms.face.w, 1.0f);
  float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
  for (std::size_t i = kRing3; i < kGraphPointCount; ++i) {
    x0 = std::min(x0, std::clamp(fit.points[i].x, 0.0f, 640.0f));
    x1 = std::max(x1, std::clamp(fit.points[i].x, 0.0f, 640.0f));
    y0 = std::min(y0, std::clamp(fit.points[i].y, 0.0f, 480.0f));
    y1 = std::max(y1, std::clamp(fit.points[i].y, 0.0f, 480.0f));
  }
  EXPECT_EQ(f.uniforms.bbox, (Vec4{x0, y0, x1, y1}));
  EXPECT_EQ(f.face_rect, (std::array<uint32_t, 4>{uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)}));
  EXPECT_NEAR(f.half_bilateral[0], 1.75f, 1e-4);
  EXPECT_EQ(f.half_bilateral[1], 0.1f);
  EXPECT_NEAR(f.quarter_bilateral[0], 3.75f, 1e-4);
  EXPECT_EQ(f.quarter_bilateral[1], 0.085f);
  EXPECT_NEAR(f.displacement_sigma, 3.4f, 1e-4);
  EXPECT_NEAR(f.region_sigma, 3.2f, 1e-4);
  ASSERT_TRUE(f.warp_mesh && f.uv_mesh);
  ASSERT_EQ(f.warp_mesh->size(), kGraphPointCount);
  const GraphOffsets offsets =
      reshape_offsets(canonical_face(), fit, read_face_params(look_of(R"({"face.nose.tip": 50})")), 1.0f);
  for (std::size_t i : {std::size_t{1}, std::size_t{4}, std::size_t{600 - 12}}) {
    const Vertex& v = (*f.warp_mesh)[i];
    EXPECT_NEAR(v.pos.x, fit.points[i].x + offsets[i].x, 1e-4);
    EXPECT_NEAR(v.a.y, -offsets[i].y, 1e-5);
    EXPECT_EQ(v.a.w, 1.0f);
    EXPECT_EQ(v.b, (Vec4{}));
  }
  EXPECT_GT(std::abs((*f.warp_mesh)[4].a.y), 0.1f);  // the nose tip moves
  const Vertex& uv = (*f.uv_mesh)[100];
  EXPECT_EQ(uv.pos, lm_[100]);
  EXPECT_EQ(uv.a, (Vec4{canonical_face().points[100].x, canonical_face().points[100].y, 1, 1}));
  EXPECT_EQ((*f.uv_mesh)[500].a.z, 0.0f);
  EXPECT_NEAR(f.uniforms.contour.w, 0.0f, 1e-3);  // frontal: signed yaw 0
  EXPECT_GT(f.uniforms.skin.x, 0.5f);
  EXPECT_FALSE(f.whole_frame_wanted);
  EXPECT_NEAR(f.uniforms.iris_r.x, lm_[468].x, 1e-3);  // the landmark iris, unmoved
  EXPECT_NEAR(f.uniforms.iris_r.z, 6.0f, 1e-3);
  EXPECT_EQ(f.uniforms.gaze[0], (Vec4{}));
}

TEST_F(FrameGraph, LipsOnlyLookHasEveryRegionButNoWarp) {
  renderer_.prepare_still();
  ASSERT_TRUE(frame(&lm_, look_of(R"({"makeup.lips.shade": "red", "makeup.lips.amount": 60})"), 250));
  const RecordedFrame& f = last();
  EXPECT_FALSE(f.warp_mesh);
  EXPECT_TRUE(f.ops.empty());
  EXPECT_EQ(f.uniforms.face.y, 0.0f);
  EXPECT_EQ(f.region_vertices.size(), std::size_t(898 + 40 + 20 + 32 + 16) * 3);
}

TEST_F(FrameGraph, ShapeOnlyLookHasNoLocalStages) {
  renderer_.prepare_still();
  ASSERT_TRUE(frame(&lm_, look_of(R"({"face.jaw.width": -40})"), 250));
  const RecordedFrame& f = last();
  EXPECT_TRUE(f.warp_mesh);
  EXPECT_FALSE(f.uv_mesh);
  EXPECT_TRUE(f.region_vertices.empty());
  EXPECT_EQ(f.uniforms.face.w, 0.0f);
  EXPECT_EQ(f.uniforms.skin, (Vec4{}));
  EXPECT_EQ(f.uniforms.iris_r, (Vec4{}));
}

TEST_F(FrameGraph, PupilOps) {
  struct Row {
    const char* look;
    bool still;
    float scale;
  };
  const Row rows[] = {
      {R"({"face.eyes.pupils": 100})", true, 0.28f},
      {R"({"face.eyes.pupils": -100})", true, -0.25f},
      {R"({"face.eyes.pupils": 100})", false, 0.28f * smooth01(33.333f / 200)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.look);
    GpuRenderer renderer(std::make_unique<FakeRenderSink>(log_));
    if (row.still) renderer.prepare_still();
    ASSERT_TRUE(graph_frame(renderer, pic_.rgba, kW, kH, &lm_, nullptr, look_of(row.look), 250));
    const RecordedFrame& f = last();
    ASSERT_EQ(f.ops.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const Op& op = f.ops[i];
      const std::size_t iris = i == 0 ? 468 : 473;
      EXPECT_EQ(op.kind, 2.0f);
      EXPECT_NEAR(op.scale, row.scale, 1e-5);
      EXPECT_EQ(op.push_x, 0.0f);
      EXPECT_NEAR(op.radius, 1.05f * 6.0f, 1e-4);
      EXPECT_NEAR(op.cx,
                  lm_[iris].x + (*f.warp_mesh)[kEyeAMean + i].pos.x - (*f.warp_mesh)[kEyeAMean + i].pos.x -
                      (*f.warp_mesh)[kEyeAMean + i].a.x,
                  1e-3);
    }
  }
}

TEST_F(FrameGraph, LiquifyStrokesPushAtMostFortyPercentOfTheirRadius) {
  renderer_.prepare_still();
  const std::array<float, 6> t = fit_face_template(lm_);
  const float unit = std::hypot(t[0], t[3]);
  ASSERT_TRUE(frame(&lm_, look_of(R"({"face.liquify.strokes": [
      {"size": 0.1, "points": [[0.4, 0.5], [0.45, 0.5], [0.9, 0.95]]},
      {"size": 0.2, "points": [[0.5, 0.6], [0.51, 0.6]]}]})"),
                    250));
  const RecordedFrame& f = last();
  ASSERT_EQ(f.ops.size(), 2u);
  const Op& far = f.ops[0];
  EXPECT_EQ(far.kind, 1.0f);
  EXPECT_NEAR(far.radius, 1.5f * 0.1f * unit, 1e-4);
  EXPECT_NEAR(std::hypot(far.push_x, far.push_y), 0.4f * far.radius, 1e-4);
  EXPECT_NEAR(far.cx, t[0] * 0.4f + t[1] * 0.5f + t[2], 1e-3);
  const Op& near = f.ops[1];
  EXPECT_NEAR(std::hypot(near.push_x, near.push_y), 0.01f * unit, 1e-3);
  EXPECT_TRUE(f.warp_mesh);
  EXPECT_EQ(f.uniforms.face.y, 1.0f);
}

TEST_F(FrameGraph, AllOpsReachTheSink) {
  renderer_.prepare_still();
  std::string strokes = R"({"face.liquify.strokes": [)";
  for (int i = 0; i < 40; ++i)
    strokes += std::string(i ? "," : "") + R"({"size": 0.05, "points": [[0.5, 0.5], [0.6, 0.5]]})";
  strokes += "]}";
  ASSERT_TRUE(frame(&lm_, look_of(strokes.c_str()), 250));
  EXPECT_EQ(last().ops.size(), 40u);
}

TEST_F(FrameGraph, SinkErrorsComeBackUnchanged) {
  log_->fail_with = "GPU: device lost";
  auto result = frame(nullptr, look_of(R"({"light.warmth": 20})"), 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "GPU: device lost");
  EXPECT_FALSE(renderer_.last_stats().gpu_ran);
}

TEST_F(FrameGraph, ShortBufferIsRefusedUntouched) {
  std::vector<uint8_t> pixels(640 * 480 * 4 - 1, 7);
  auto result = graph_frame(renderer_, pixels, kW, kH, &lm_, nullptr, look_of(R"({"light.warmth": 20})"), 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "frame is 1228799 bytes, 640x480 RGBA8 is 1228800");
  EXPECT_TRUE(log_->frames.empty());
  EXPECT_FALSE(renderer_.state().time_set);
  EXPECT_FALSE(renderer_.state().has_stabilised);
  for (uint8_t b : pixels) ASSERT_EQ(b, 7);
  // 64-bit size arithmetic: a frame of 2^16 x 2^16 is not mistaken for a small one.
  auto huge = graph_frame(renderer_, pixels, 65536, 65536, nullptr, nullptr, look_of("{}"), 0);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "frame is 1228799 bytes, 65536x65536 RGBA8 is 17179869184");
}

TEST_F(FrameGraph, DegenerateFaceStaysFinite) {
  Landmarks flat;
  flat.fill({320, 240});
  renderer_.prepare_still();
  ASSERT_TRUE(frame(&flat, look_of(R"({"face.size.amount": 100, "face.symmetry.amount": 100,
      "face.eyes.size": 50, "face.eyes.pupils": 100, "face.eyes.contact": 100, "skin.smooth.blemish": 50,
      "face.liquify.strokes": [{"size": 0.1, "points": [[0.4, 0.5], [0.9, 0.9]]}]})"),
                    250));
  const RecordedFrame& f = last();
  const Vec4* u = &f.uniforms.size;
  for (std::size_t i = 0; i < sizeof(Uniforms) / sizeof(Vec4); ++i) EXPECT_TRUE(finite(u[i])) << i;
  for (const Vertex& v : *f.warp_mesh) ASSERT_TRUE(std::isfinite(v.pos.x) && finite(v.a));
  for (const Vertex& v : f.region_vertices) ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y));
  for (const Op& op : f.ops) ASSERT_TRUE(std::isfinite(op.cx) && std::isfinite(op.push_x) && std::isfinite(op.scale));
  EXPECT_EQ(f.face_rect[2], 1u);
  EXPECT_EQ(f.uniforms.face.x, 0.0f);
}

TEST_F(FrameGraph, EyeContactFadesWithClosedEyes) {
  const LookParams look = look_of(R"({"face.eyes.contact": 100})");
  renderer_.prepare_still();
  double t = 0;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(frame(&lm_, look, t += 30));
  EXPECT_EQ(renderer_.state().gaze.fade, 1.0f);
  EXPECT_GT(last().uniforms.gaze[0].w, 0.0f);
  FacePose closed;
  closed.eye_open = 0.0f;
  const Landmarks shut = synthetic_landmarks(closed);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame(&shut, look, t += 30));
  EXPECT_EQ(renderer_.state().gaze.fade, 0.0f);
  EXPECT_EQ(last().uniforms.gaze[0].w, 0.0f);
  EXPECT_EQ(last().uniforms.gaze[4].w, 0.0f);
}

TEST_F(FrameGraph, OccluderOnlyWithFaceWork) {
  std::vector<uint8_t> bytes(16 * 16, 0);
  bytes[5 * 16 + 5] = 255;
  const OccluderMask mask{bytes.data(), bytes.size(), 200, 150, 440, 390, 16};
  renderer_.prepare_still();
  ASSERT_TRUE(frame(&lm_, look_of(R"({"face.nose.width": 80})"), 250, &mask));
  ASSERT_TRUE(last().occluder_pixels);
  EXPECT_EQ(last().occluder_side, 16u);
  EXPECT_EQ(last().occluder_pixels->size(), 16u * 16 * 4);
  EXPECT_EQ(last().uniforms.occ2.x, 1.0f);
  EXPECT_EQ(last().uniforms.occ, (Vec4{200, 150, 1 / 240.0f, 1 / 240.0f}));
  EXPECT_GT((*last().occluder_pixels)[(5 * 16 + 6) * 4 + 1], 0);  // widened by the warp margin

  // Whole-frame finish only: the history is kept but nothing is drawn.
  ASSERT_TRUE(frame(nullptr, look_of(R"({"light.warmth": 20})"), 500, nullptr));
  EXPECT_FALSE(last().occluder_pixels);
  EXPECT_EQ(last().uniforms.occ2.x, 0.0f);
  EXPECT_TRUE(renderer_.state().occluder.set);
}

}  // namespace
