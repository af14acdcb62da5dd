#include "vz/graph/eyes.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vz/test_graph/synthetic_face.h"

namespace {

using namespace vz::graph;
using vz::test_graph::FacePose;
using vz::test_graph::synthetic_landmarks;

TEST(EyeContact, GeometryOfAFrontalFace) {
  FacePose pose;
  pose.scale = 40;
  pose.iris_radius = 5;
  const Landmarks lm = synthetic_landmarks(pose);
  GazeState state;
  EyeContactFrame f;
  eye_contact_geometry(lm, 0.0f, 33.0f, state, f);
  EXPECT_EQ(f.eyes[0].iris_landmark, 468u);
  EXPECT_EQ(f.eyes[1].iris_landmark, 473u);
  EXPECT_FLOAT_EQ(f.eyes[0].raw_radius, 5.0f);
  EXPECT_FLOAT_EQ(f.eyes[0].size, 6.0f);
  for (const EyeGeometry& g : f.eyes) {
    EXPECT_NEAR(std::hypot(g.axis.x, g.axis.y), 1.0f, 1e-6);
    EXPECT_GT(g.axis.x, 0.0f);
    EXPECT_GT(g.opening, 0.2f);
  }
  EXPECT_FLOAT_EQ(f.attention, 1.0f);
  // A frontal face turned to nobody: the eyeball offset has no sideways part.
  EXPECT_NEAR(f.eyes[0].origin.x, f.eyes[0].centre.x, 1e-2);
  // First use: the landmark 133 lies right of 33 in this frame, so eye A rests at -0.16.
  EXPECT_TRUE(state.offsets_set);
  EXPECT_NE(state.offset_a, 0.0f);
}

TEST(EyeContact, AttentionFromLidsAndYaw) {
  struct Row {
    float eye_open;
    float yaw;
    float attention;
  };
  const Row rows[] = {{1, 0, 1}, {1, 0.6f, 1}, {1, 0.75f, 0.5f}, {1, 0.9f, 0}, {1, 1, 0}, {0.1f, 0, 0}, {0, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.eye_open << " " << row.yaw);
    FacePose pose;
    pose.eye_open = row.eye_open;
    GazeState state;
    EyeContactFrame f;
    eye_contact_geometry(synthetic_landmarks(pose), row.yaw, 33.0f, state, f);
    EXPECT_NEAR(f.attention, row.attention, 1e-6);
    if (row.attention == 0) {
      EXPECT_EQ(f.target_strength, 0.0f);
    }
  }
}

TEST(EyeContact, FadeMovesByDtOver90) {
  GazeState s;
  s.fade = 1.0f;
  int frames = 0;
  while (s.fade > 0.0f) {
    move_eye_contact_fade(s, 0.0f, 30.0f);
    ++frames;
  }
  EXPECT_EQ(frames, 3);  // 90 ms
  move_eye_contact_fade(s, 0.5f, 30.0f);
  EXPECT_NEAR(s.fade, 1.0f / 3, 1e-6);
  move_eye_contact_fade(s, 0.5f, 30.0f);
  EXPECT_EQ(s.fade, 0.5f);  // never past the target
}

TEST(EyeContact, LearnsRestOffsetsButIgnoresGlances) {
  const Landmarks lm = synthetic_landmarks();
  GazeState state;
  EyeContactFrame f;
  eye_contact_geometry(lm, 0.0f, 33.0f, state, f);
  const float measured = ((f.eyes[0].iris.x - f.eyes[0].origin.x) * f.eyes[0].axis.x +
                          (f.eyes[0].iris.y - f.eyes[0].origin.y) * f.eyes[0].axis.y) /
                         f.eyes[0].size;
  struct Row {
    float start;
    float dt;
    float expected;
  };
  const Row rows[] = {
      {measured + 0.5f, 1000, measured + 0.5f - 0.1f * 0.5f},
      {measured - 0.79f, 10000, measured},
      {measured + 0.8f, 1000, measured + 0.8f},  // a glance teaches nothing
      {measured - 2.0f, 1000, measured - 2.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    state.offset_a = row.start;
    eye_contact_geometry(lm, 0.0f, row.dt, state, f);
    EXPECT_NEAR(state.offset_a, row.expected, 1e-5);
  }
  // Closed eyes (no attention) teach nothing either.
  FacePose closed;
  closed.eye_open = 0;
  state.offset_a = measured + 0.5f;
  eye_contact_geometry(synthetic_landmarks(closed), 0.0f, 1000, state, f);
  EXPECT_EQ(state.offset_a, measured + 0.5f);
}

TEST(EyeContact, TravelFactorFromTheTargetDistance) {
  Landmarks lm = synthetic_landmarks();
  GazeState state;
  EyeContactFrame f;
  eye_contact_geometry(lm, 0.0f, 0.0f, state, f);
  const EyeGeometry g = f.eyes[0];
  struct Row {
    float sizes_away;
    float travel;
  };
  for (const Row& row : {Row{0.5f, 1}, Row{1.3f, 1}, Row{1.65f, 0.5f}, Row{2.0f, 0}, Row{3.0f, 0}}) {
    SCOPED_TRACE(row.sizes_away);
    // Move iris A (and its ring) so it lies the given number of iris sizes from its target.
    Landmarks moved = lm;
    const Vec2 c{g.target.x + row.sizes_away * g.size * g.across.x, g.target.y + row.sizes_away * g.size * g.across.y};
    const Vec2 shift{c.x - lm[468].x, c.y - lm[468].y};
    for (std::size_t i = 468; i < 473; ++i) moved[i] = {lm[i].x + shift.x, lm[i].y + shift.y};
    GazeState again = state;
    eye_contact_geometry(moved, 0.0f, 0.0f, again, f);
    EXPECT_NEAR(f.eyes[0].travel, row.travel, 1e-3);
    EXPECT_LE(f.target_strength, f.eyes[0].travel);
  }
}

TEST(EyeContact, UniformsMoveTheIrisesByTheStrength) {
  FacePose pose;
  pose.scale = 40;
  const Landmarks lm = synthetic_landmarks(pose);
  const auto pic = vz::test_graph::painted_face(lm, 640, 480);
  GazeState state;
  EyeContactFrame f;
  eye_contact_geometry(lm, 0.0f, 33.0f, state, f);
  Uniforms u;
  eye_contact_uniforms(pic.rgba, pic.width, pic.height, lm, f, 1.0f, 1.0f, 0.5f, u);
  const float s = 0.5f;
  EXPECT_EQ(u.gaze[0], (Vec4{lm[468].x, lm[468].y, f.eyes[0].size, s}));
  EXPECT_NEAR(u.gaze[1].x, lm[468].x + s * (f.eyes[0].target.x - lm[468].x), 1e-4);
  EXPECT_EQ(u.iris_r, (Vec4{u.gaze[1].x, u.gaze[1].y, f.eyes[0].size, 0}));
  EXPECT_EQ(u.iris_l, (Vec4{u.gaze[5].x, u.gaze[5].y, f.eyes[1].size, 0}));
  // Iris colour from the painted iris, eye white from the painted sclera.
  EXPECT_NEAR(u.gaze[2].x, 90 / 255.0f, 0.05f);
  EXPECT_GT(u.gaze[3].x, 0.8f);

  Uniforms plain;
  landmark_iris_uniforms(lm, plain);
  EXPECT_EQ(plain.iris_r, (Vec4{lm[468].x, lm[468].y, 6.0f, 0}));
  EXPECT_EQ(plain.gaze[0], (Vec4{}));
}

TEST(EyeContact, BothEyesOnOneIrisWriteOneField) {
  Landmarks lm = synthetic_landmarks();
  for (std::size_t i = 0; i < 5; ++i) lm[473 + i] = {lm[468 + i].x - 2000, lm[468 + i].y};  // B's iris far off
  GazeState state;
  EyeContactFrame f;
  eye_contact_geometry(lm, 0.0f, 33.0f, state, f);
  ASSERT_EQ(f.eyes[0].iris_landmark, 468u);
  ASSERT_EQ(f.eyes[1].iris_landmark, 468u);
  std::vector<uint8_t> px(64 * 64 * 4, 128);
  Uniforms u;
  eye_contact_uniforms(px, 64, 64, lm, f, 1.0f, 1.0f, 1.0f, u);
  EXPECT_EQ(u.iris_r.x, u.gaze[5].x);  // eye B's values stand
  EXPECT_EQ(u.iris_l.x, lm[473].x);    // the other keeps its landmark
}

TEST(DiscMean, ClipsToTheFrame) {
  std::vector<uint8_t> px(10 * 10 * 4, 255);
  EXPECT_EQ(disc_mean(px, 10, 10, {5, 5}, 2).luma, 1.0f);
  EXPECT_EQ(disc_mean(px, 10, 10, {-100, 5}, 2).luma, 0.0f);
  EXPECT_EQ(disc_mean(px, 10, 10, {1e30f, 5}, 1e20f).luma, 0.0f);
  EXPECT_NEAR(disc_mean(px, 10, 10, {0, 0}, 3).rgb.x, 1.0f, 1e-6);
}

}  // namespace
