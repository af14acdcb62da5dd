#include "vz/graph/reshape.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vz/test_graph/synthetic_face.h"

namespace {

using namespace vz::graph;
using vz::test_graph::FacePose;
using vz::test_graph::synthetic_landmarks;

const CanonicalFace& face = canonical_face();

FaceParams only(std::size_t slot, float value) {
  FaceParams p;
  p[slot] = value;
  return p;
}

float length(Vec2 v) { return std::hypot(v.x, v.y); }

FaceFit frontal_fit(float scale = 40.0f) {
  FacePose pose;
  pose.scale = scale;
  return fit_canonical_face(face.points, synthetic_landmarks(pose));
}

TEST(ReshapeOffsets, NeutralAndFadeZeroMoveNothing) {
  const FaceFit fit = frontal_fit();
  for (float fade : {0.0f, 0.3f, 1.0f}) {
    for (Vec2 o : reshape_offsets(face, fit, FaceParams{}, fade)) ASSERT_EQ(o, (Vec2{0, 0}));
  }
  FaceParams all;
  for (float& v : all.values) v = 0.8f;
  for (Vec2 o : reshape_offsets(face, fit, all, 0.0f)) ASSERT_EQ(o, (Vec2{0, 0}));
}

TEST(ReshapeOffsets, SizeAmountGrowsAboutTheOvalCentre) {
  // Two test points: one on the oval centre and one a unit to its right, both inside the face.
  CanonicalFace probe = face;
  probe.points[1] = probe.centre;
  probe.levels[1] = 0.2f;
  probe.points[2] = {probe.centre.x + 1.0f, probe.centre.y};
  probe.levels[2] = 0.3f;
  FaceFit fit = frontal_fit(40.0f);
  const GraphOffsets out = reshape_offsets(probe, fit, only(kSizeAmount, 1.0f), 1.0f);
  EXPECT_NEAR(out[1].x, 0.0f, 1e-5);
  EXPECT_NEAR(out[1].y, 0.0f, 1e-5);
  EXPECT_NEAR(out[2].x, 0.1f * fit.a, 1e-4);
  EXPECT_NEAR(out[2].y, 0.1f * fit.d, 1e-4);
  for (std::size_t i = kRing2; i < kGraphPointCount; ++i) ASSERT_EQ(out[i], (Vec2{0, 0})) << i;
}

TEST(ReshapeOffsets, MidlineGetsNoSidewaysOffsetFromSideTerms) {
  GraphOffsets out;
  for (std::size_t slot : {kCheekbonesWidth, kPlumpAmount, kJawWidth, kJawAngle, kMouthShape, kNoseNostrils,
                           kBrowsInner, kBrowsOuter, kBrowsSpacing}) {
    SCOPED_TRACE(kFaceParamKeys[slot]);
    canonical_reshape_offsets(face, only(slot, 1.0f), out);
    for (std::size_t i = 0; i < kMeshPointCount; ++i) {
      if (face.points[i].x == 0.0f) {
        ASSERT_EQ(out[i].x, 0.0f) << i;
      }
    }
  }
}

TEST(ReshapeOffsets, EverySingleKeyIsMirrorSymmetric) {
  GraphOffsets out;
  for (std::size_t slot = 0; slot < kFaceParamCount; ++slot) {
    SCOPED_TRACE(kFaceParamKeys[slot]);
    canonical_reshape_offsets(face, only(slot, 0.7f), out);
    for (std::size_t i = 0; i < kMeshPointCount; ++i) {
      const std::size_t j = face.mirror[i];
      // balance.axis is the one term that moves midline points sideways (its sign there is +).
      if (i == j && slot == kBalanceAxis) continue;
      ASSERT_NEAR(out[i].x, -out[j].x, 1e-4) << i;
      ASSERT_NEAR(out[i].y, out[j].y, 1e-4) << i;
    }
  }
}

TEST(ReshapeOffsets, DoubleChinActsOnlyBelowTheFaceAndTheJaw) {
  GraphOffsets out;
  canonical_reshape_offsets(face, only(kDoublechinAmount, 1.0f), out);
  bool moved = false;
  for (std::size_t i = 0; i < kGraphPointCount; ++i) {
    if (face.levels[i] <= 1.0f || face.points[i].y >= -5.0f) {
      ASSERT_EQ(out[i], (Vec2{0, 0})) << i;
    } else {
      moved = moved || out[i].y != 0.0f;
    }
  }
  EXPECT_TRUE(moved);
}

TEST(ReshapeOffsets, SymmetryFadesOutWithYaw) {
  // An asymmetric face: the right half narrowed a little, so symmetry has work to do.
  FacePose pose;
  pose.narrow = 0.97f;
  const FaceFit base = fit_canonical_face(face.points, synthetic_landmarks(pose));
  for (std::size_t slot : {kSymmetryAmount, kBalanceSymmetry}) {
    SCOPED_TRACE(kFaceParamKeys[slot]);
    auto run = [&](float yaw, float value) {
      FaceFit fit = base;
      fit.yaw = yaw;
      return reshape_offsets(face, fit, only(slot, value), 1.0f);
    };
    const GraphOffsets none = run(0.0f, 0.0f);
    const GraphOffsets full = run(0.0f, 1.0f);
    EXPECT_GT(length(full[33]), 0.01f);
    EXPECT_EQ(run(0.08f, 1.0f), full);
    EXPECT_EQ(run(0.3f, 1.0f), none);
    EXPECT_EQ(run(0.0f, -1.0f), none);  // negative values do nothing
    const GraphOffsets half = run(0.19f, 1.0f);
    EXPECT_LT(length(half[33]), length(full[33]));
  }
}

TEST(ReshapeOffsets, LongOffsetsAreCappedKeepingDirection) {
  // A fit stretched 100:1 along x makes sideways offsets far longer than 1.6 units of scale.
  FaceFit fit = frontal_fit();
  fit.a = 100.0f;
  fit.b = 0.0f;
  fit.d = 0.0f;
  fit.e = -1.0f;
  fit.scale = 10.0f;
  const FaceParams params = only(kJawWidth, 1.0f);
  GraphOffsets raw;
  canonical_reshape_offsets(face, params, raw);
  for (float fade : {1.0f, 0.5f}) {
    const GraphOffsets out = reshape_offsets(face, fit, params, fade);
    int capped = 0;
    for (std::size_t i = 0; i < kRing3; ++i) {
      const Vec2 px{100.0f * raw[i].x, -raw[i].y};
      if (length(px) > 16.0f) {
        ++capped;
        EXPECT_NEAR(length(out[i]), 16.0f * fade, 1e-4) << i;
        EXPECT_NEAR(out[i].x * px.y - out[i].y * px.x, 0.0f, 1e-2) << i;
      } else {
        EXPECT_NEAR(out[i].x, px.x * fade, 1e-4) << i;
      }
    }
    EXPECT_GT(capped, 10);
  }
}

TEST(ReshapeOffsets, EyeValuesActInTheEyeFrames) {
  const FaceFit fit = frontal_fit(40.0f);
  const GraphOffsets out = reshape_offsets(face, fit, only(kEyesSize, 1.0f), 1.0f);
  // Eye size grows each eye about its centre: the corners move apart, the far chin stays.
  EXPECT_LT(out[33].x, 0.0f);
  EXPECT_GT(out[133].x, 0.0f);
  EXPECT_EQ(out[152], (Vec2{0, 0}));
  EXPECT_EQ(out[500], (Vec2{0, 0}));
  const EyeFrame none{{0, 0}, {1, 0}, {0, 1}, 0.0f};
  EXPECT_EQ(eye_offset(only(kEyesSize, 1.0f), none, {3, 4}), (Vec2{0, 0}));
}

TEST(ReshapeOffsets, DegenerateFaceGivesFiniteOffsets) {
  Landmarks lm;
  lm.fill({10.0f, 10.0f});
  const FaceFit fit = fit_canonical_face(face.points, lm);
  FaceParams all;
  for (float& v : all.values) v = 1.0f;
  for (Vec2 o : reshape_offsets(face, fit, all, 1.0f)) {
    ASSERT_TRUE(std::isfinite(o.x) && std::isfinite(o.y));
  }
}

}  // namespace
