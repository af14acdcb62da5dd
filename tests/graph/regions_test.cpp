#include "vz/graph/regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "vz/test_graph/synthetic_face.h"

namespace {

using namespace vz::graph;
using vz::test_graph::FacePose;
using vz::test_graph::synthetic_landmarks;

// Triangles per channel: index 0-3 attribute a's x..w, 4-5 attribute b's x, y.
std::array<int, 6> channel_triangles(const std::vector<Vertex>& mesh) {
  std::array<int, 6> count{};
  for (std::size_t i = 0; i < mesh.size(); i += 3) {
    const Vertex& v = mesh[i];
    const float ch[6] = {v.a.x, v.a.y, v.a.z, v.a.w, v.b.x, v.b.y};
    int on = 0;
    for (int c = 0; c < 6; ++c) {
      if (ch[c] == 1.0f) {
        ++count[c];
        ++on;
      } else {
        EXPECT_EQ(ch[c], 0.0f);
      }
    }
    EXPECT_EQ(on, 1);
    EXPECT_EQ(v.b.z, 0.0f);
    EXPECT_EQ(v.b.w, 0.0f);
  }
  return count;
}

TEST(FaceRegions, HoldsEveryGroupInOrder) {
  const Landmarks lm = synthetic_landmarks();
  std::vector<Vertex> mesh;
  face_regions(lm, {}, fit_face_template(lm), mesh);
  ASSERT_EQ(mesh.size() % 3, 0u);
  EXPECT_GE(mesh.capacity(), 4000u);
  EXPECT_EQ(channel_triangles(mesh), (std::array<int, 6>{898, 40, 20, 32, 16, 0}));
  // Skin comes first at the model triangles, the mouth fan's centroid is the inner-lip mean.
  EXPECT_EQ(mesh[0].pos, lm[173]);
  const std::size_t mouth = (898 + 40) * 3;
  float sx = 0;
  for (uint16_t i : kInnerLipRing) sx += lm[i].x;
  EXPECT_NEAR(mesh[mouth].pos.x, sx / 20, 1e-3);
  EXPECT_EQ(mesh[mouth + 1].pos, lm[78]);
  EXPECT_EQ(mesh[mouth + 2].pos, lm[95]);
}

TEST(FaceRegions, PaintStrokesBecomeOverlappingQuads) {
  const Landmarks lm = synthetic_landmarks();
  const std::array<float, 6> t = fit_face_template(lm);
  const float unit = std::hypot(t[0], t[3]);
  std::vector<Vertex> plain, mesh;
  face_regions(lm, {}, t, plain);

  const Stroke one{{{0.5f, 0.5f}}, 0.1f};
  face_regions(lm, std::span(&one, 1), t, mesh);
  EXPECT_EQ(mesh.size(), plain.size());

  const Stroke dot{{{0.5f, 0.5f}, {0.5f, 0.5f}}, 0.1f};
  face_regions(lm, std::span(&dot, 1), t, mesh);
  ASSERT_EQ(mesh.size(), plain.size() + 6);
  const float q = 0.5f * std::max(0.1f * unit, 1.0f);
  const Vec2 c{t[0] * 0.5f + t[1] * 0.5f + t[2], t[3] * 0.5f + t[4] * 0.5f + t[5]};
  float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
  for (std::size_t i = plain.size(); i < mesh.size(); ++i) {
    x0 = std::min(x0, mesh[i].pos.x);
    x1 = std::max(x1, mesh[i].pos.x);
    y0 = std::min(y0, mesh[i].pos.y);
    y1 = std::max(y1, mesh[i].pos.y);
    EXPECT_EQ(mesh[i].b.y, 1.0f);
    const float dx = std::abs(mesh[i].pos.x - c.x), dy = std::abs(mesh[i].pos.y - c.y);
    EXPECT_NEAR(dx, q, 1e-3);  // every corner sits on the square's corners: axis-aligned
    EXPECT_NEAR(dy, q, 1e-3);
  }
  EXPECT_NEAR(x1 - x0, 2 * q, 1e-3);
  EXPECT_NEAR(y1 - y0, 2 * q, 1e-3);

  const Stroke line{{{0.3f, 0.5f}, {0.6f, 0.5f}, {0.6f, 0.7f}}, 0.05f};
  face_regions(lm, std::span(&line, 1), t, mesh);
  EXPECT_EQ(mesh.size(), plain.size() + 12);
}

TEST(SampleLinear, CountsOnlyPixelsInsideTheFrame) {
  const uint32_t w = 20, h = 10;
  std::vector<uint8_t> px(w * h * 4, 255);
  struct Row {
    Vec2 point;
    int r;
    float count;
  };
  const Row rows[] = {
      {{10, 5}, 2, 9},        // offsets -2, 0, 2 both ways
      {{10.9f, 5.9f}, 3, 9},  // truncated to (10, 5); odd radius reaches only even offsets
      {{0, 0}, 2, 4},         // a corner: 0 and 2 both ways
      {{19, 9}, 4, 9},       {{-50, 5}, 4, 0}, {{1e30f, 5}, 4, 0}, {{5, -1e30f}, 1000, 0}, {{10, 5}, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.point.x);
    ColourSum sum;
    sample_linear(px, w, h, row.point, row.r, sum);
    EXPECT_EQ(sum.count, row.count);
    EXPECT_FLOAT_EQ(sum.r, row.count);
  }
  // Far-off samples leave the mean at (0, 0, 0).
  Landmarks far;
  far.fill({-5000, -5000});
  const ColourSamples s = colour_samples(px, w, h, far);
  EXPECT_EQ(s.skin, (Vec3{0, 0, 0}));
  EXPECT_EQ(s.lips, (Vec3{0, 0, 0}));
}

TEST(SampleLinear, RadiusFollowsTheEyeDistance) {
  Landmarks lm = synthetic_landmarks();
  for (auto [apart, r] : {std::pair{50.0f, 2}, std::pair{200.0f, 8}, std::pair{10.0f, 2}}) {
    lm[33] = {100.0f, 120.0f};
    lm[263] = {100.0f + apart, 120.0f};
    EXPECT_EQ(skin_sample_radius(lm), r);
    EXPECT_EQ(skin_sample_radius(lm) / 2, r / 2);
  }
}

TEST(ColourSamples, MeanSkinAndLipColours) {
  FacePose pose;
  pose.scale = 30;
  const Landmarks lm = synthetic_landmarks(pose);
  const auto pic = vz::test_graph::painted_face(lm, 640, 480);
  const ColourSamples s = colour_samples(pic.rgba, pic.width, pic.height, lm);
  const Vec3 skin = oklab(to_lin(Vec3{224 / 255.0f, 172 / 255.0f, 140 / 255.0f}));
  EXPECT_NEAR(s.skin.x, skin.x, 1e-3);
  EXPECT_NEAR(s.skin.y, skin.y, 1e-3);
  EXPECT_GT(s.lips.y, s.skin.y);  // the lips are redder than the skin
}

}  // namespace
