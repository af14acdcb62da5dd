// The final pass on the synthetic face against the CPU reference, for a table of looks: the frame
// graph's own input is recorded, replayed on lavapipe, and every output pixel compared with the
// reference computed on the device's own inputs to the final pass (read back target by target).
// The picture carries skin texture (fine grain, blotches, dark and red spots, creases), so the
// smoothing, wrinkle and tone stages have something to act on. The picture and each look's result
// are kept as PNG files in artifacts/ beside the test binary's run folder.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "final_pass.h"
#include "reference.h"
#include "vz/graph/gpu.h"
#include "vz/test_graph/gpu_env.h"
#include "vz/test_graph/look_scene.h"
#include "vz/test_graph/png.h"
#include "vz/test_graph/synthetic_face.h"

namespace vz::graph {
namespace {

namespace ref = test_graph::reference;
using test_graph::LookScene;
using test_graph::ValidationLog;

constexpr uint32_t kW = LookScene::kW, kH = LookScene::kH;

class GpuLooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_graph::pin_lavapipe();
    log_ = std::make_shared<ValidationLog>();
  }
  void TearDown() override { EXPECT_TRUE(log_->messages().empty()) << log_->joined(); }

  std::shared_ptr<ValidationLog> log_;
  LookScene scene_;
};

TEST_F(GpuLooksTest, FinalPassMatchesTheReferenceOnTheFace) {
  const std::vector<test_graph::LookCase> rows = scene_.cases();
  auto made = VulkanSink::create(test_graph::validated_options(log_));
  ASSERT_TRUE(made) << made.error();
  VulkanSink& sink = **made;
  const test_graph::Picture& pic = scene_.picture();
  const ref::Image src = ref::from_rgba8(pic.rgba, kW, kH);
  test_graph::write_png("artifacts/gpu_looks_before.png", pic.rgba, kW, kH);
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const test_graph::LookCase& row = rows[n];
    SCOPED_TRACE(row.name);
    const test_graph::RecordedFrame recorded = scene_.record(row);
    const RenderInput in = recorded.input();
    EXPECT_EQ(row.occluder, in.uniforms.occ2.x > 0.5f);
    std::vector<uint8_t> px = pic.rgba;
    auto drawn = sink.render_frame(px, kW, kH, in);
    ASSERT_TRUE(drawn) << drawn.error();
    test_graph::write_png("artifacts/gpu_looks_" + std::to_string(n) + ".png", px, kW, kH);

    std::map<std::string, ref::Image> t;
    for (const char* label : {"disp", "l1", "l2", "g4", "uvm", "ra", "ba", "bb", "occluder"}) {
      auto target = sink.read_target(label);
      ASSERT_TRUE(target) << label << ": " << target.error();
      t[label] = ref::from_target(*target);
    }
    if (row.occluder) {   // the mask reaches the device with its soft edge and its covered middle
      int soft = 0, full = 0;
      const ref::Image& occ = t["occluder"];
      for (std::size_t i = 0; i < occ.rgba.size(); i += 4) {
        soft += occ.rgba[i] > 0.1 && occ.rgba[i] < 0.9;
        full += occ.rgba[i] > 0.99;
      }
      EXPECT_GT(soft, 100);
      EXPECT_GT(full, 100);
    }
    const ref::FinalInputs inputs{&src,     &t["disp"], &t["l1"], &t["l2"], &t["g4"],
                                  &t["uvm"], &t["ra"],   &t["ba"], &t["bb"], &t["occluder"]};
    const ref::FinalComparison cmp = ref::compare_final(px, pic.rgba, inputs, in.uniforms, kW, kH);
    EXPECT_LE(cmp.worst, row.tolerance) << "worst at " << cmp.where;
    EXPECT_LT(cmp.skipped, int(kW * kH / 100)) << "pixels left out";
    EXPECT_GT(cmp.changed, 20) << "the look barely changed the picture";
  }
}

}  // namespace
}  // namespace vz::graph
