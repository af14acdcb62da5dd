// The frame graph with each real renderer (Vulkan on lavapipe and the CPU one) on a synthetic face: the look fades in,
// a neutral look never reaches the GPU, and make-up alone leaves everything outside the face untouched. Before and
// after pictures are kept as PNG files in artifacts/ beside the test binary's run folder.
#include <gtest/gtest.h>

#include <array>

#include "vz/graph/face.h"
#include "vz/graph/frame.h"
#include "vz/graph/gpu.h"
#include "vz/test_graph/gpu_env.h"
#include "vz/test_graph/renderers.h"
#include "vz/test_graph/png.h"
#include "vz/test_graph/synthetic_face.h"
#include "reference.h"

namespace vz::graph {
namespace {

using test_graph::ValidationLog;

class FrameTest : public ::testing::TestWithParam<test_graph::Renderer> {
 protected:
  static constexpr uint32_t kW = 320, kH = 240;
  void SetUp() override {
    test_graph::pin_lavapipe();
    log_ = std::make_shared<ValidationLog>();
    pose_.scale = 14;
    pose_.shift = {160, 120};
    lm_ = test_graph::synthetic_landmarks(pose_);
    pic_ = test_graph::painted_face(lm_, kW, kH);
  }
  void TearDown() override { EXPECT_TRUE(log_->messages().empty()) << log_->joined(); }

  std::unique_ptr<GpuRenderer> renderer() {
    auto sink = test_graph::make_sink(GetParam(), log_);
    if (!sink) return nullptr;
    return std::make_unique<GpuRenderer>(std::move(sink));
  }

  // The box of every graph point (face, means and background rings), plus a margin.
  std::array<float, 4> graph_box(float margin) const {
    GraphPoints points{};
    for (std::size_t i = 0; i < kLandmarkCount; ++i) points[i] = lm_[i];
    graph_points_of(lm_, points);
    std::array<float, 4> box = {1e9f, 1e9f, -1e9f, -1e9f};
    for (const Vec2& p : points) {
      box = {std::min(box[0], p.x), std::min(box[1], p.y), std::max(box[2], p.x), std::max(box[3], p.y)};
    }
    return {box[0] - margin, box[1] - margin, box[2] + margin, box[3] + margin};
  }

  std::shared_ptr<ValidationLog> log_;
  test_graph::FacePose pose_;
  Landmarks lm_{};
  test_graph::Picture pic_;
};

uint64_t difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  uint64_t sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += uint64_t(std::abs(int(a[i]) - int(b[i])));
  return sum;
}

TEST_P(FrameTest, MakeUpFadesInAndStaysInsideTheFace) {
  auto renderer = this->renderer();
  ASSERT_TRUE(renderer);
  const LookParams look = test_graph::look_from_json(
      R"({"makeup.lips.shade": "red", "makeup.lips.amount": 80, "makeup.blush.shade": "peach",
          "makeup.blush.amount": 60, "makeup.brows.darkness": 50})");
  const std::array<float, 4> box = graph_box(4);
  std::vector<uint64_t> changes;
  std::vector<uint8_t> last;
  for (int frame = 0; frame < 30; ++frame) {
    std::vector<uint8_t> px = pic_.rgba;
    auto done = graph_frame(*renderer, px, kW, kH, &lm_, nullptr, look, 1000 + frame * 33.333);
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(renderer->last_stats().gpu_ran);
    EXPECT_TRUE(renderer->last_stats().gpu_ms.has_value());
    changes.push_back(difference(px, pic_.rgba));
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        if (x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3]) continue;
        for (int c = 0; c < 4; ++c) {
          const std::size_t i = (std::size_t(y) * kW + x) * 4 + c;
          ASSERT_EQ(px[i], pic_.rgba[i]) << "frame " << frame << " pixel " << x << "," << y;
        }
      }
    }
    last = px;
  }
  // 33 ms steps: the look builds up over the first six frames (200 ms), then holds from the
  // seventh on (the sixth is a rounding short of full).
  EXPECT_GT(changes[0], 0u);
  for (int i = 1; i < 6; ++i) EXPECT_GT(changes[i], changes[i - 1]) << i;
  EXPECT_LE(changes[5], changes[6]);
  for (int i = 7; i < 30; ++i) EXPECT_EQ(changes[i], changes[6]) << i;
  test_graph::write_png("artifacts/frame_before_" + test_graph::renderer_name({GetParam(), 0}) + ".png", pic_.rgba, kW,
                        kH);
  test_graph::write_png("artifacts/frame_after_" + test_graph::renderer_name({GetParam(), 0}) + ".png", last, kW, kH);
}

TEST_P(FrameTest, NeutralLookSkipsTheGpu) {
  auto renderer = this->renderer();
  ASSERT_TRUE(renderer);
  std::vector<uint8_t> px = pic_.rgba;
  ASSERT_TRUE(graph_frame(*renderer, px, kW, kH, &lm_, nullptr, test_graph::look_from_json("{}"), 0));
  EXPECT_FALSE(renderer->last_stats().gpu_ran);
  EXPECT_EQ(px, pic_.rgba);
}

TEST_P(FrameTest, FullLookDrawsWarpSkinMakeUpAndEyes) {
  auto renderer = this->renderer();
  ASSERT_TRUE(renderer);
  renderer->prepare_still();
  const LookParams look = test_graph::look_from_json(
      R"({"face.jaw.width": -40, "skin.smooth.blemish": 60, "light.brightness": 20, "makeup.lips.shade": "red",
          "makeup.lips.amount": 50, "face.eyes.contact": 100})");
  std::vector<uint8_t> px = pic_.rgba;
  auto done = graph_frame(*renderer, px, kW, kH, &lm_, nullptr, look, 250);
  ASSERT_TRUE(done) << done.error();
  EXPECT_NE(px, pic_.rgba);
  test_graph::write_png("artifacts/full_look_after_" + test_graph::renderer_name({GetParam(), 0}) + ".png", px, kW, kH);
}

// Looks without face-local work: every pixel is the warped source through the whole-frame finish.
// The frame graph's own input is recorded, replayed on the device, and each pixel compared with
// the reference on the device's displacement field and blurred frame.
TEST_P(FrameTest, WarpAndFinishMatchTheReferenceOnTheFace) {
  namespace ref = test_graph::reference;
  struct Case {
    const char* name;
    const char* look;
    bool warp;
  };
  const std::vector<Case> cases = {
      {"finish only", R"({"light.brightness": 30, "skin.retouch.structure": 40, "skin.retouch.fixshadow": 50})", false},
      {"shape and finish", R"({"face.jaw.width": -60, "light.brightness": -20})", true},
  };
  auto made = test_graph::make_renderer(GetParam(), log_);
  ASSERT_TRUE(made);
  test_graph::RendererUnderTest& sink = *made;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto recorded = std::make_shared<test_graph::SinkLog>();
    GpuRenderer recorder(std::make_unique<test_graph::FakeRenderSink>(recorded));
    recorder.prepare_still();
    std::vector<uint8_t> scratch = pic_.rgba;
    ASSERT_TRUE(graph_frame(recorder, scratch, kW, kH, &lm_, nullptr, test_graph::look_from_json(c.look), 250));
    ASSERT_EQ(recorded->frames.size(), 1u);
    const RenderInput in = recorded->frames[0].input();
    ASSERT_LE(in.uniforms.face.w, 0.5f);
    std::vector<uint8_t> px = pic_.rgba;
    ASSERT_TRUE(sink.render_frame(px, kW, kH, in));

    const ref::Image src = ref::from_rgba8(pic_.rgba, kW, kH);
    auto g4 = sink.read_target("g4");
    auto disp = sink.read_target("disp");
    ASSERT_TRUE(g4 && disp);
    const ref::Image g = ref::from_target(*g4), d = ref::from_target(*disp);
    const bool warp = in.uniforms.face.y > 0.5f;
    EXPECT_EQ(warp, c.warp);
    int worst = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        double qx = x + 0.5, qy = y + 0.5;
        if (warp) {
          const auto o = ref::sample(d, qx / kW, qy / kH);
          qx += o[0];
          qy += o[1];
        }
        const auto s = ref::sample(src, qx / kW, qy / kH);
        const auto b = ref::sample(g, qx / kW, qy / kH);
        const auto want = ref::finish({s[0], s[1], s[2]}, {b[0], b[1], b[2]}, in.uniforms);
        for (int k = 0; k < 3; ++k) {
          const int err = std::abs(int(px[(std::size_t(y) * kW + x) * 4 + k]) - int(std::lround(want[k] * 255)));
          worst = std::max(worst, err);
        }
      }
    }
    EXPECT_LE(worst, 2);
    EXPECT_NE(px, pic_.rgba);
  }
}

INSTANTIATE_TEST_SUITE_P(BothRenderers, FrameTest,
                         ::testing::Values(test_graph::Renderer::kVulkan, test_graph::Renderer::kCpu),
                         test_graph::renderer_name);

}  // namespace
}  // namespace vz::graph
