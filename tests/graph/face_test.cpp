#include "vz/graph/face.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

#include "vz/graph/anchors.h"
#include "vz/test_graph/synthetic_face.h"

namespace {

using namespace vz::graph;
using vz::test_graph::FacePose;
using vz::test_graph::synthetic_landmarks;

const CanonicalFace& face = canonical_face();

TEST(CanonicalFace, HasItsCountsAndRingMeans) {
  EXPECT_EQ(face.points.size(), 589u);
  EXPECT_EQ(face.levels.size(), 589u);
  EXPECT_EQ(face.triangles.size(), 3498u);
  EXPECT_EQ(face.mirror.size(), 468u);
  for (uint32_t index : face.triangles) EXPECT_LT(index, 589u);
  float ax = 0, ay = 0, bx = 0, by = 0;
  for (std::size_t k = 0; k < 16; ++k) {
    ax += face.points[kEyeRingA[k]].x;
    ay += face.points[kEyeRingA[k]].y;
    bx += face.points[kEyeRingB[k]].x;
    by += face.points[kEyeRingB[k]].y;
  }
  EXPECT_EQ(face.points[478], (Vec2{ax * 0.0625f, ay * 0.0625f}));
  EXPECT_EQ(face.points[479], (Vec2{bx * 0.0625f, by * 0.0625f}));
  for (std::size_t i = 468; i < 473; ++i) EXPECT_EQ(face.points[i], face.points[478]);
  for (std::size_t i = 473; i < 478; ++i) EXPECT_EQ(face.points[i], face.points[479]);
  // The background fans come after the model's triangles, in their fixed order.
  EXPECT_EQ(face.triangles[898 * 3], 478u);
  EXPECT_EQ(face.triangles[898 * 3 + 1], 33u);
  EXPECT_EQ(face.triangles[898 * 3 + 2], 7u);
  // (517 + 35, 553 + 0, 553 + 35) closes the last ring.
  EXPECT_EQ(face.triangles[3495], 552u);
  EXPECT_EQ(face.triangles[3496], 553u);
  EXPECT_EQ(face.triangles[3497], 588u);
}

TEST(CanonicalFace, RadialLevels) {
  EXPECT_FLOAT_EQ(face.levels[481], 1.18f);
  EXPECT_FLOAT_EQ(face.levels[517], 1.45f);
  EXPECT_FLOAT_EQ(face.levels[588], 1.85f);
  for (uint16_t i : kFaceOval) {
    SCOPED_TRACE(i);
    EXPECT_EQ(face.levels[i], 1.0f);
  }
  EXPECT_LT(face.levels[1], 0.5f);  // the nose tip sits well inside the oval
  for (std::size_t i = 0; i < 481; ++i) {
    EXPECT_GE(face.levels[i], 0.0f) << i;
    EXPECT_LE(face.levels[i], 1.0f) << i;
  }
  // The ring points are the oval scaled about the centre.
  const Vec2 o = face.points[kFaceOval[5]];
  EXPECT_NEAR(face.points[kRing3 + 5].x, face.centre.x + 1.85f * (o.x - face.centre.x), 1e-5);
}

TEST(CanonicalFace, MirrorTable) {
  EXPECT_EQ(face.mirror[1], 1);
  EXPECT_EQ(face.mirror[33], 263);
  EXPECT_EQ(face.mirror[263], 33);
  EXPECT_EQ(face.mirror[133], 362);
  for (std::size_t i = 0; i < 468; ++i) {
    const Vec2 p = face.points[i], m = face.points[face.mirror[i]];
    EXPECT_NEAR(m.x, -p.x, 0.05) << i;
    EXPECT_NEAR(m.y, p.y, 0.05) << i;
  }
}

TEST(CanonicalFace, LidPointsMatchTheirPublishedValues) {
  struct Row {
    int point;
    float x, y;
  };
  const Row rows[] = {
      {263, 4.4459f, 2.6640f}, {466, 4.2531f, 2.7723f}, {388, 4.0184f, 2.8574f}, {387, 3.6701f, 2.9277f},
      {386, 3.1772f, 2.9641f}, {385, 2.7240f, 2.9618f}, {384, 2.2885f, 2.8865f}, {398, 1.9983f, 2.7438f},
      {362, 1.8564f, 2.5852f}, {249, 4.2531f, 2.5777f}, {390, 4.0184f, 2.4837f}, {373, 3.6701f, 2.3602f},
      {374, 3.1772f, 2.2943f}, {380, 2.7240f, 2.3158f}, {381, 2.2885f, 2.3989f}, {382, 1.9983f, 2.4966f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.point);
    EXPECT_NEAR(face.points[row.point].x, row.x, 0.00005);
    EXPECT_NEAR(face.points[row.point].y, row.y, 0.00005);
  }
}

TEST(CanonicalFace, AnchorShapesArePointsPlusTheirOffsets) {
  for (std::size_t r = 0; r < kAnchorCount; ++r) {
    for (std::size_t i = 0; i < 468; ++i) {
      const Vec2 off = anchor_offset(ANCHORS[r], face.points[i].x, face.points[i].y, face.levels[i]);
      ASSERT_EQ(face.anchor_shapes[r][i], (Vec2{face.points[i].x + off.x, face.points[i].y + off.y}));
    }
  }
}

TEST(CanonicalFace, IsBuiltOnceAndIdentically) {
  const CanonicalFace* seen[2] = {};
  std::jthread a([&] { seen[0] = &canonical_face(); });
  std::jthread b([&] { seen[1] = &canonical_face(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  const CanonicalFace copy = build_canonical_face();
  EXPECT_EQ(std::memcmp(&copy, &face, sizeof copy), 0);
}

TEST(FaceFit, RecoversTheAffineMap) {
  struct Row {
    const char* name;
    float scale, angle, tx, ty;
    bool flip_y;
  };
  const Row rows[] = {
      {"identity", 1, 0, 0, 0, false},
      {"frame", 40, 0, 320, 240, true},
      {"rotated", 25, 0.4f, 100, 500, true},
      {"mirrored turned", 60, -1.2f, 900, 100, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FacePose pose;
    pose.scale = row.scale;
    pose.angle = row.angle;
    pose.shift = {row.tx, row.ty};
    pose.flip_y = row.flip_y;
    const Landmarks lm = synthetic_landmarks(pose);
    const FaceFit fit = fit_canonical_face(face.points, lm);
    const float c = std::cos(row.angle) * row.scale, s = std::sin(row.angle) * row.scale;
    const float fy = row.flip_y ? -1.0f : 1.0f;
    const float tol = 1e-4f * row.scale;
    EXPECT_NEAR(fit.a, c, tol);
    EXPECT_NEAR(fit.b, -s * fy, tol);
    EXPECT_NEAR(fit.c, row.tx, 1e-3f * row.scale);
    EXPECT_NEAR(fit.d, s, tol);
    EXPECT_NEAR(fit.e, c * fy, tol);
    EXPECT_NEAR(fit.f, row.ty, 1e-3f * row.scale);
    EXPECT_NEAR(fit.scale, row.scale, tol);
    EXPECT_NEAR(std::atan2(fit.d, fit.a), row.angle, 1e-4);
    EXPECT_NEAR(fit.yaw, 0.0f, 1e-3);
    EXPECT_EQ(fit.points[100], lm[100]);
  }
}

TEST(FaceFit, YawFromCheekDistances) {
  Landmarks lm = synthetic_landmarks();
  auto set_cheeks = [&](float d1, float d2) {
    lm[234] = {lm[1].x - d1, lm[1].y};
    lm[454] = {lm[1].x + d2, lm[1].y};
    return fit_canonical_face(face.points, lm).yaw;
  };
  EXPECT_FLOAT_EQ(set_cheeks(100, 100), 0.0f);
  EXPECT_FLOAT_EQ(set_cheeks(150, 50), 1.0f);
  EXPECT_FLOAT_EQ(set_cheeks(50, 150), 1.0f);
  EXPECT_NEAR(set_cheeks(120, 80), 0.4f, 1e-6);
}

TEST(FaceFit, DegenerateFaceHasNoSize) {
  Landmarks lm;
  lm.fill({77.0f, 33.0f});
  const FaceFit fit = fit_canonical_face(face.points, lm);
  EXPECT_EQ(fit.scale, 0.0f);
  EXPECT_EQ(fit.yaw, 0.0f);
  EXPECT_NEAR(fit.c, 77.0f, 1e-3);
  EXPECT_NEAR(fit.f, 33.0f, 1e-3);
}

TEST(FaceTemplate, RecoversAKnownMap) {
  // Landmarks placed exactly on the template points of a known map.
  const double m[6] = {300, -20, 50, 15, 280, 40};
  auto map = [&](double tx, double ty) {
    return Vec2{float(m[0] * tx + m[1] * ty + m[2]), float(m[3] * tx + m[4] * ty + m[5])};
  };
  Landmarks lm{};
  for (uint16_t i : kEyeRingA) lm[i] = map(0.605, 0.4833333);
  for (uint16_t i : kEyeRingB) lm[i] = map(0.395, 0.4833333);
  lm[1] = map(0.5, 0.6125);
  lm[13] = map(0.5, 0.6958333 - 0.01);
  lm[14] = map(0.5, 0.6958333 + 0.01);
  lm[152] = map(0.5, 0.7958333);
  const auto t = fit_face_template(lm);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(t[i], m[i], 1e-3) << i;
}

TEST(EyeFrame, NormalsPointDownAndAxesAlongTheEye) {
  for (float angle : {0.0f, 0.5f, -0.5f, 3.0f}) {
    SCOPED_TRACE(angle);
    FacePose pose;
    pose.angle = angle;
    const Landmarks lm = synthetic_landmarks(pose);
    const EyeFrame a = eye_frame(lm, kEyeRingA, 33, 133);
    const EyeFrame b = eye_frame(lm, kEyeRingB, 263, 362);
    EXPECT_GE(a.normal.y, 0.0f);
    EXPECT_GE(b.normal.y, 0.0f);
    EXPECT_NEAR(a.axis.x * a.normal.x + a.axis.y * a.normal.y, 0.0f, 1e-6);
    const float wx = lm[33].x - lm[133].x, wy = lm[33].y - lm[133].y;
    EXPECT_NEAR(a.half_width, std::hypot(wx, wy) / 2, 1e-3);
    EXPECT_NEAR(a.axis.x, wx / std::hypot(wx, wy), 1e-5);
  }
  Landmarks flat;
  flat.fill({5, 5});
  const EyeFrame none = eye_frame(flat, kEyeRingA, 33, 133);
  EXPECT_EQ(none.half_width, 0.0f);
  EXPECT_TRUE(std::isfinite(none.axis.x) && std::isfinite(none.normal.y));
}

TEST(Solve4, IdentityPivotingAndSingular) {
  const std::array<double, 4> rhs = {1, -2, 3.5, 4};
  std::array<std::array<double, 4>, 4> id{};
  for (int i = 0; i < 4; ++i) id[i][i] = 1;
  EXPECT_EQ(solve4(id, rhs), rhs);

  // Needs a row swap: the first pivot is 0.
  const std::array<std::array<double, 4>, 4> m = {{{0, 2, 0, 0}, {3, 0, 0, 0}, {0, 0, 0, 5}, {0, 0, 4, 1}}};
  const auto x = solve4(m, {4, 9, 10, 9});
  EXPECT_NEAR(x[0], 3, 1e-12);
  EXPECT_NEAR(x[1], 2, 1e-12);
  EXPECT_NEAR(x[2], 1.75, 1e-12);
  EXPECT_NEAR(x[3], 2, 1e-12);

  const std::array<std::array<double, 4>, 4> singular = {{{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 0, 0, 0}, {1, 1, 1, 1}}};
  for (double v : solve4(singular, {1, 2, 3, 4})) EXPECT_TRUE(std::isfinite(v));
  for (double v : solve4({}, {1, 1, 1, 1})) EXPECT_TRUE(std::isfinite(v));
}

TEST(AnchorOffset, GateMirrorAndZeroWeights) {
  const Anchor& a = ANCHORS[4];
  const Vec2 full = anchor_offset(a, 3.0f, 2.6f, 0.5f);
  ASSERT_GT(std::abs(full.x) + std::abs(full.y), 0.0f);
  EXPECT_EQ(anchor_offset(a, 3.0f, 2.6f, 0.86f), full);
  EXPECT_EQ(anchor_offset(a, 3.0f, 2.6f, 0.995f), (Vec2{0, 0}));
  for (float level : kRingScales) EXPECT_EQ(anchor_offset(a, 3.0f, 2.6f, level), (Vec2{0, 0}));
  const Vec2 between = anchor_offset(a, 3.0f, 2.6f, 0.93f);
  EXPECT_LT(std::abs(between.y), std::abs(full.y));
  EXPECT_GT(std::abs(between.y), 0.0f);
  for (std::size_t r = 0; r < kAnchorCount; ++r) {
    for (Vec2 p : {Vec2{3.2f, 2.6f}, Vec2{1.4f, -1.1f}, Vec2{2.3f, -4.3f}, Vec2{0.7f, 1.8f}}) {
      const Vec2 right = anchor_offset(ANCHORS[r], p.x, p.y, 0.5f);
      const Vec2 left = anchor_offset(ANCHORS[r], -p.x, p.y, 0.5f);
      EXPECT_EQ(left.x, -right.x);
      EXPECT_EQ(left.y, right.y);
    }
  }
  const Anchor zero{"zero", {}, {}};
  for (std::size_t i = 0; i < 468; ++i) {
    EXPECT_EQ(anchor_offset(zero, face.points[i].x, face.points[i].y, face.levels[i]), (Vec2{0, 0}));
  }
}

}  // namespace
