// The final pass on the synthetic face against the double-precision reference, for a table of
// looks: the frame graph's own input is recorded, replayed on each renderer (Vulkan on lavapipe and
// the CPU one), and every output pixel compared with the reference computed on that renderer's own
// inputs to the final pass (read back target by target); then the two renderers against each other.
// The picture carries skin texture (fine grain, blotches, dark and red spots, creases), so the
// smoothing, wrinkle and tone stages have something to act on. The picture and each look's result
// are kept as PNG files in artifacts/ beside the test binary's run folder.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>

#include "final_pass.h"
#include "reference.h"
#include "vz/graph/gpu.h"
#include "vz/test_graph/gpu_env.h"
#include "vz/test_graph/look_scene.h"
#include "vz/test_graph/png.h"
#include "vz/test_graph/renderers.h"
#include "vz/test_graph/synthetic_face.h"

namespace vz::graph {
namespace {

namespace ref = test_graph::reference;
using test_graph::LookScene;
using test_graph::ValidationLog;

constexpr uint32_t kW = LookScene::kW, kH = LookScene::kH;
// The two renderers agree within this many 8-bit levels (the liners and the debug view, which
// carry the Vulkan renderer's 8-bit mask steps times their scale, come closest to it).
constexpr int kAgreeLevels = 3;
constexpr const char* kFinalInputs[] = {"disp", "l1", "l2", "g4", "uvm", "ra", "ba", "bb", "occluder"};

// A renderer's inputs to the final pass, read back, with the reference's view of them.
struct ReadBack {
  std::map<std::string, ref::Image> t;
  ref::FinalInputs inputs;
};

void read_back(test_graph::RendererUnderTest& sink, const ref::Image& src, ReadBack& out) {
  for (const char* label : kFinalInputs) {
    auto target = sink.read_target(label);
    ASSERT_TRUE(target) << label << ": " << target.error();
    out.t[label] = ref::from_target(*target);
  }
  auto& t = out.t;
  out.inputs = {&src,      &t["disp"], &t["l1"], &t["l2"], &t["g4"],
                &t["uvm"], &t["ra"],   &t["ba"], &t["bb"], &t["occluder"]};
}

class RendererLooksTest : public ::testing::TestWithParam<test_graph::Renderer> {
 protected:
  void SetUp() override {
    test_graph::pin_lavapipe();
    log_ = std::make_shared<ValidationLog>();
  }
  void TearDown() override { EXPECT_TRUE(log_->messages().empty()) << log_->joined(); }

  std::shared_ptr<ValidationLog> log_;
  LookScene scene_;
};

TEST_P(RendererLooksTest, FinalPassMatchesTheReferenceOnTheFace) {
  const std::vector<test_graph::LookCase> rows = scene_.cases();
  auto made = test_graph::make_renderer(GetParam(), log_);
  ASSERT_TRUE(made);
  test_graph::RendererUnderTest& sink = *made;
  const test_graph::Picture& pic = scene_.picture();
  const ref::Image src = ref::from_rgba8(pic.rgba, kW, kH);
  const std::string prefix = "artifacts/looks_" + test_graph::renderer_name({GetParam(), 0}) + "_";
  test_graph::write_png(prefix + "before.png", pic.rgba, kW, kH);
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const test_graph::LookCase& row = rows[n];
    SCOPED_TRACE(row.name);
    const test_graph::RecordedFrame recorded = scene_.record(row);
    const RenderInput in = recorded.input();
    EXPECT_EQ(row.occluder, in.uniforms.occ2.x > 0.5f);
    std::vector<uint8_t> px = pic.rgba;
    auto drawn = sink.render_frame(px, kW, kH, in);
    ASSERT_TRUE(drawn) << drawn.error();
    test_graph::write_png(prefix + std::to_string(n) + ".png", px, kW, kH);

    ReadBack back;
    ASSERT_NO_FATAL_FAILURE(read_back(sink, src, back));
    if (row.occluder) {  // the mask reaches the renderer with its soft edge and its covered middle
      int soft = 0, full = 0;
      const ref::Image& occ = back.t["occluder"];
      for (std::size_t i = 0; i < occ.rgba.size(); i += 4) {
        soft += occ.rgba[i] > 0.1 && occ.rgba[i] < 0.9;
        full += occ.rgba[i] > 0.99;
      }
      EXPECT_GT(soft, 100);
      EXPECT_GT(full, 100);
    }
    const ref::FinalComparison cmp = ref::compare_final(px, pic.rgba, back.inputs, in.uniforms, kW, kH);
    EXPECT_LE(cmp.worst, row.tolerance) << "worst at " << cmp.where;
    EXPECT_LT(cmp.skipped, int(kW * kH / 100)) << "pixels left out";
    EXPECT_GT(cmp.changed, 20) << "the look barely changed the picture";
  }
}

// How strongly a lip shade shows over the whole road from the look to the picture (the look's
// amounts, the lip mask, the blend), which the reference above can't see: it reads the renderer's
// own uniforms and masks. The figures are the mean change of each channel over the lips (inside the
// outer lip ring, outside the inner one) on the scene's painted lips (180, 80, 90). Soft Light of red
// (#B3202E) over them lowers G by 41 levels at full opacity; the tint lays it at 0.60 of the amount in
// the middle of the mouth, fading to 0.08 of that at the outline, and keeps off the mouth's inside,
// so over these lips the mean opacity is about a tenth of the amount's. The statement lip's gloss
// lightens the lips a little besides.
TEST_P(RendererLooksTest, LipShadeShowsOnTheLips) {
  struct Row {
    const char* name;
    const char* look;
    std::array<double, 3> mean_change;  // R, G, B in 8-bit levels
  };
  const Row rows[] = {
      {"red at 82 %", R"({"makeup.lips.shade": "red", "makeup.lips.amount": 82})", {1.48, -4.35, -3.94}},
      {"statement lip",
       R"({"makeup.lips.shade": "red", "makeup.lips.amount": 82, "makeup.lips.shine": 22})",
       {2.68, -2.73, -2.55}},
      {"plum at 100 %", R"({"makeup.lips.shade": "plum", "makeup.lips.amount": 100})", {-1.82, -4.73, -3.47}},
  };
  auto made = test_graph::make_renderer(GetParam(), log_);
  ASSERT_TRUE(made);
  const test_graph::Picture& pic = scene_.picture();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test_graph::RecordedFrame recorded = scene_.record({row.name, row.look});
    std::vector<uint8_t> px = pic.rgba;
    ASSERT_TRUE(made->render_frame(px, kW, kH, recorded.input()));
    std::array<double, 3> sum{};
    int lip_pixels = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        if (!test_graph::on_lips(scene_.landmarks(), x, y)) continue;
        const std::size_t i = (std::size_t(y) * kW + x) * 4;
        for (int c = 0; c < 3; ++c) sum[c] += int(px[i + c]) - int(pic.rgba[i + c]);
        ++lip_pixels;
      }
    }
    ASSERT_GT(lip_pixels, 500);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(sum[c] / lip_pixels, row.mean_change[c], 0.4) << "channel " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothRenderers, RendererLooksTest,
                         ::testing::Values(test_graph::Renderer::kVulkan, test_graph::Renderer::kCpu),
                         test_graph::renderer_name);

// Every look drawn by both renderers: the same picture but for the 8-bit and half-float rounding of
// the Vulkan renderer's targets. Pixels the reference cannot tell (on a hard edge, or a lash strand,
// whose per-hair hash is the device's) are left out.
class RenderersAgreeTest : public RendererLooksTest {};

TEST_F(RenderersAgreeTest, EveryLookLooksTheSameOnBoth) {
  auto vulkan = test_graph::make_renderer(test_graph::Renderer::kVulkan, log_);
  auto cpu = test_graph::make_renderer(test_graph::Renderer::kCpu, log_);
  ASSERT_TRUE(vulkan && cpu);
  const test_graph::Picture& pic = scene_.picture();
  const ref::Image src = ref::from_rgba8(pic.rgba, kW, kH);
  for (const test_graph::LookCase& row : scene_.cases()) {
    SCOPED_TRACE(row.name);
    const test_graph::RecordedFrame recorded = scene_.record(row);
    const RenderInput in = recorded.input();
    std::vector<uint8_t> on_vulkan = pic.rgba, on_cpu = pic.rgba;
    ASSERT_TRUE(vulkan->render_frame(on_vulkan, kW, kH, in));
    ASSERT_TRUE(cpu->render_frame(on_cpu, kW, kH, in));
    ReadBack back;
    ASSERT_NO_FATAL_FAILURE(read_back(*cpu, src, back));
    int worst = 0;
    std::string where;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const ref::FinalPixel want = ref::final_pixel(back.inputs, in.uniforms, x, y);
        if (want.unstable || want.lash_strand) continue;
        const std::size_t i = (std::size_t(y) * kW + x) * 4;
        for (int k = 0; k < 3; ++k) {
          const int err = std::abs(int(on_vulkan[i + k]) - int(on_cpu[i + k]));
          if (err > worst) {
            worst = err;
            where = std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(k) + ": Vulkan " +
                    std::to_string(on_vulkan[i + k]) + ", CPU " + std::to_string(on_cpu[i + k]);
          }
        }
      }
    }
    EXPECT_LE(worst, kAgreeLevels) << "worst at " << where;
  }
}

}  // namespace
}  // namespace vz::graph
