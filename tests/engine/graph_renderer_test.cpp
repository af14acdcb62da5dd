// The product's renderer neighbour: the face graph on the Vulkan device (lavapipe here) behind the
// engine's renderer interface, and the look test that decides whether a frame needs it.
#include <gtest/gtest.h>

#include "vz/engine/graph_renderer.h"
#include "vz/engine/neighbours.h"
#include "vz/graph/frame.h"
#include "vz/test_graph/gpu_env.h"
#include "vz/test_graph/synthetic_face.h"

namespace vz::engine {
namespace {

constexpr uint32_t kW = 160, kH = 120;

class GraphRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_graph::pin_lavapipe();
    test_graph::FacePose pose;
    pose.scale = 7;
    pose.shift = {80, 60};
    pose.iris_radius = 1.5f;
    lm_ = test_graph::synthetic_landmarks(pose);
    pic_ = test_graph::painted_face(lm_, kW, kH);
    for (const graph::Vec2& p : lm_) {
      face_.points.push_back(p.x);
      face_.points.push_back(p.y);
    }
    mask_.mask.assign(std::size_t(kOccluderGrid) * kOccluderGrid, 0);
    for (std::size_t i = 0; i < mask_.mask.size() / 2; ++i) mask_.mask[i] = 200;  // the upper half covered
    mask_.x0 = lm_[1].x - 20;
    mask_.y0 = lm_[1].y - 20;
    mask_.x1 = lm_[1].x + 20;
    mask_.y1 = lm_[1].y + 20;
  }

  graph::Landmarks lm_{};
  FaceLandmarks face_;
  OccluderMask mask_;
  test_graph::Picture pic_;
};

// The product neighbour draws exactly what the face graph draws for the same frames, landmarks,
// occluder and look.
TEST_F(GraphRendererTest, ProductRendererDrawsTheFaceGraph) {
  auto built = product_neighbours()->renderer.make_gpu_renderer();
  ASSERT_TRUE(built) << built.error();
  auto direct = graph::GpuRenderer::create();
  ASSERT_TRUE(direct) << direct.error();
  const core::LookParams look = test_graph::look_from_json(
      R"({"face.jaw.width": -50, "makeup.lips.shade": "red", "makeup.lips.amount": 80, "light.brightness": 10})");
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    const double t = 1000 + 33.3 * frame;
    const bool with_mask = frame != 1;
    std::vector<uint8_t> ours = pic_.rgba, theirs = pic_.rgba;
    auto drawn = (*built)->graph_frame(ours, kW, kH, &face_, with_mask ? &mask_ : nullptr, look, t);
    ASSERT_TRUE(drawn) << drawn.error();
    const graph::OccluderMask occ{mask_.mask.data(), mask_.mask.size(), mask_.x0,  mask_.y0,
                                  mask_.x1,          mask_.y1,          mask_.size};
    ASSERT_TRUE(graph::graph_frame(*direct, theirs, kW, kH, &lm_, with_mask ? &occ : nullptr, look, t));
    EXPECT_EQ(ours, theirs);
    EXPECT_NE(ours, pic_.rgba);
  }
  // No face: only the whole-frame brightness, the same on both.
  std::vector<uint8_t> ours = pic_.rgba, theirs = pic_.rgba;
  ASSERT_TRUE((*built)->graph_frame(ours, kW, kH, nullptr, nullptr, look, 2000));
  ASSERT_TRUE(graph::graph_frame(*direct, theirs, kW, kH, nullptr, nullptr, look, 2000));
  EXPECT_EQ(ours, theirs);
}

TEST_F(GraphRendererTest, LandmarksOfTheWrongLengthAreRefused) {
  auto built = make_graph_renderer();
  ASSERT_TRUE(built) << built.error();
  face_.points.pop_back();
  std::vector<uint8_t> px = pic_.rgba;
  auto drawn = (*built)->graph_frame(px, kW, kH, &face_, nullptr,
                                     test_graph::look_from_json(R"({"makeup.lips.amount": 50})"), 0);
  ASSERT_FALSE(drawn);
  EXPECT_EQ(drawn.error(), "landmarks have 955 values, 956 expected");
  EXPECT_EQ(px, pic_.rgba);
}

TEST(GraphLookTest, WhetherTheLookChangesThePicture) {
  struct Case {
    const char* look;
    bool changes;
  };
  const std::vector<Case> cases = {
      {"{}", false},
      {R"({"light.brightness": 40, "light.saturation": -100})", false},  // whole-frame only: no face work
      {R"({"face.jaw.width": -20})", true},
      {R"({"face.liquify.strokes": [{"points": [[0.4, 0.4], [0.5, 0.5]], "size": 0.1}]})", true},
      {R"({"makeup.lips.shade": "red", "makeup.lips.amount": 60})", true},
      {R"({"makeup.lips.amount": 60})", false},  // an amount without a shade draws nothing
      {R"({"skin.smooth.blemish": 30})", true},
      {R"({"makeup.style.preset": "softglam", "makeup.style.amount": 80})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.look);
    EXPECT_EQ(graph_look_changes_picture(test_graph::look_from_json(c.look)), c.changes);
    EXPECT_EQ(product_neighbours()->renderer.look_changes_picture(test_graph::look_from_json(c.look)), c.changes);
  }
}

}  // namespace
}  // namespace vz::engine
