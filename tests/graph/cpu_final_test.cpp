// The final pass on the CPU against the double-precision reference, on the device's own inputs to
// it: each look of the scene is recorded from the frame graph, drawn on lavapipe, its targets read
// back and handed to cpu::final_rows, and every output pixel compared with the reference. The
// bands a frame is cut into and the face area are checked on the same inputs.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "cpu/final_pass.h"
#include "final_pass.h"
#include "reference.h"
#include "vz/graph/final_variant.h"
#include "vz/graph/gpu.h"
#include "vz/test_graph/gpu_env.h"
#include "vz/test_graph/look_scene.h"

namespace vz::graph {
namespace {

namespace ref = test_graph::reference;
using test_graph::LookCase;
using test_graph::LookScene;
using test_graph::ValidationLog;

constexpr uint32_t kW = LookScene::kW, kH = LookScene::kH;
constexpr const char* kTargets[] = {"disp", "l1", "l2", "g4", "uvm", "ra", "ba", "bb", "occluder"};

// One look drawn on the device, with its inputs to the final pass as the CPU pass takes them
// (pointing into the frame itself, so it stays where it is made).
struct DeviceFrame {
  DeviceFrame() = default;
  DeviceFrame(const DeviceFrame&) = delete;
  DeviceFrame& operator=(const DeviceFrame&) = delete;

  test_graph::RecordedFrame recorded;
  RenderInput input;
  std::map<std::string, cpu::Image> targets;
  cpu::FinalInputs inputs;  // stages and face area as the renderer passes them

  void rows(const cpu::FinalInputs& in, std::vector<uint8_t>& out, uint32_t y0, uint32_t y1) const {
    cpu::final_rows(in, input.uniforms, y0, y1, out);
  }
  std::vector<uint8_t> whole(const cpu::FinalInputs& in) const {
    std::vector<uint8_t> out(std::size_t(kW) * kH * 4, 0);
    rows(in, out, 0, kH);
    return out;
  }
  std::vector<uint8_t> whole() const { return whole(inputs); }
};

class CpuFinalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_graph::pin_lavapipe();
    log_ = std::make_shared<ValidationLog>();
    auto made = VulkanSink::create(test_graph::validated_options(log_));
    ASSERT_TRUE(made) << made.error();
    sink_ = std::move(*made);
  }
  void TearDown() override { EXPECT_TRUE(log_->messages().empty()) << log_->joined(); }

  // Draws the case on the device and reads its targets back; fd must stay where it is (its inputs
  // point into itself).
  void draw(const LookCase& c, DeviceFrame& fd) {
    fd.recorded = scene_.record(c);
    fd.input = fd.recorded.input();
    std::vector<uint8_t> px = scene_.picture().rgba;
    auto drawn = sink_->render_frame(px, kW, kH, fd.input);
    ASSERT_TRUE(drawn) << drawn.error();
    for (const char* label : kTargets) {
      auto t = sink_->read_target(label);
      ASSERT_TRUE(t) << label << ": " << t.error();
      fd.targets[label] = cpu::Image{t->width, t->height, std::move(t->rgba)};
    }
    cpu::FinalInputs& in = fd.inputs;
    in.frame = scene_.picture().rgba;
    in.w = kW, in.h = kH;
    in.disp = &fd.targets["disp"], in.l1 = &fd.targets["l1"], in.l2 = &fd.targets["l2"];
    in.g4 = &fd.targets["g4"], in.uvm = &fd.targets["uvm"], in.ra = &fd.targets["ra"];
    cpu::Image& g4_lab = fd.targets["g4 lab"];
    g4_lab.resize(in.g4->w, in.g4->h);
    cpu::lab_rows(*in.g4, g4_lab, 0, in.g4->h);
    in.g4_lab = &g4_lab;
    in.ba = &fd.targets["ba"], in.bb = &fd.targets["bb"], in.occm = &fd.targets["occluder"];
    in.stages = final_stages(fd.input.uniforms);
    in.face_area = {};
    if (in.stages & (1u << kStageFace)) {
      if (auto area = face_area(fd.input.uniforms, warp_reach(fd.input), kW, kH)) in.face_area = *area;
    }
  }

  ref::Image reference_image(const std::string& label, const DeviceFrame& fd) const {
    const cpu::Image& t = fd.targets.at(label);
    return ref::Image{t.w, t.h, std::vector<double>(t.rgba.begin(), t.rgba.end())};
  }

  std::shared_ptr<ValidationLog> log_;
  std::unique_ptr<VulkanSink> sink_;
  LookScene scene_;
};

// Largest difference (8-bit levels) between two outputs over the pixels where keep(x, y).
template <typename Keep>
int largest_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, Keep keep) {
  int worst = 0;
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      if (!keep(x, y)) continue;
      for (int k = 0; k < 4; ++k) {
        const std::size_t i = (std::size_t(y) * kW + x) * 4 + k;
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
      }
    }
  }
  return worst;
}

TEST_F(CpuFinalTest, EveryLookMatchesTheReference) {
  const ref::Image src = ref::from_rgba8(scene_.picture().rgba, kW, kH);
  std::string figures;
  for (const LookCase& row : scene_.cases()) {
    SCOPED_TRACE(row.name);
    DeviceFrame fd;
    ASSERT_NO_FATAL_FAILURE(draw(row, fd));
    const std::vector<uint8_t> px = fd.whole();

    std::map<std::string, ref::Image> t;
    for (const char* label : kTargets) t[label] = reference_image(label, fd);
    const ref::FinalInputs inputs{&src,      &t["disp"], &t["l1"], &t["l2"], &t["g4"],
                                  &t["uvm"], &t["ra"],   &t["ba"], &t["bb"], &t["occluder"]};
    const ref::FinalComparison cmp = ref::compare_final(px, scene_.picture().rgba, inputs, fd.input.uniforms, kW, kH);
    for (std::size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], 255) << "pixel " << i / 4 << " is not opaque";
    // The CPU filters the targets in float: the 8-bit rounding of its result is all that is left.
    EXPECT_LE(cmp.worst, std::min(row.tolerance, 1.0)) << "worst at " << cmp.where;
    EXPECT_LT(cmp.skipped, int(kW * kH / 100)) << "pixels left out";
    EXPECT_GT(cmp.changed, 20) << "the look barely changed the picture";
    char line[160];
    std::snprintf(line, sizeof line, "  %-40s worst %.2f levels\n", row.name.c_str(), cmp.worst);
    figures += line;

    // The stages the look leaves out change nothing: every stage on draws the same picture.
    cpu::FinalInputs all = fd.inputs;
    all.stages = kAllFinalStages;
    EXPECT_EQ(fd.whole(all), px);
  }
  std::printf("CPU final pass against the reference:\n%s", figures.c_str());
}

// The processor picks the widest SIMD target it has; machines without it run a narrower one, which
// must draw the same pictures.
TEST_F(CpuFinalTest, EverySimdTargetMatchesTheReference) {
  const ref::Image src = ref::from_rgba8(scene_.picture().rgba, kW, kH);
  const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
  ASSERT_FALSE(targets.empty());
  std::printf("SIMD targets:");
  for (int64_t target : targets) std::printf(" %s", hwy::TargetName(target));
  std::printf("\n");
  for (const LookCase& row : scene_.cases()) {
    if (row.name != "smoothing" && row.name != "wrinkles, every zone" && row.name != "facial contrast" &&
        row.name != "whole-frame blush, gloss and lashes" && row.name != "eye contact" &&
        row.name != "occluder over make-up and a warp") {
      continue;
    }
    SCOPED_TRACE(row.name);
    DeviceFrame fd;
    ASSERT_NO_FATAL_FAILURE(draw(row, fd));
    std::map<std::string, ref::Image> t;
    for (const char* label : kTargets) t[label] = reference_image(label, fd);
    const ref::FinalInputs inputs{&src,      &t["disp"], &t["l1"], &t["l2"], &t["g4"],
                                  &t["uvm"], &t["ra"],   &t["ba"], &t["bb"], &t["occluder"]};
    for (int64_t target : targets) {
      SCOPED_TRACE(hwy::TargetName(target));
      hwy::SetSupportedTargetsForTest(target);
      const ref::FinalComparison cmp =
          ref::compare_final(fd.whole(), scene_.picture().rgba, inputs, fd.input.uniforms, kW, kH);
      EXPECT_LE(cmp.worst, std::min(row.tolerance, 1.0)) << "worst at " << cmp.where;
    }
    hwy::SetSupportedTargetsForTest(0);
  }
}

// A worker keeps its rows from frame to frame: what one frame left there (an occluder, a wider face)
// must not show in the next.
TEST_F(CpuFinalTest, AFrameKeepsNothingOfTheFrameBefore) {
  const ref::Image src = ref::from_rgba8(scene_.picture().rgba, kW, kH);
  const LookCase before{"occluder and debug view", R"({"face.jaw.width": -60, "debug.masks": true})", true};
  const LookCase after{"debug view", R"({"face.jaw.width": -60, "debug.masks": true})"};
  DeviceFrame first, second;
  ASSERT_NO_FATAL_FAILURE(draw(before, first));
  ASSERT_NO_FATAL_FAILURE(draw(after, second));
  std::map<std::string, ref::Image> t;
  for (const char* label : kTargets) t[label] = reference_image(label, second);
  const ref::FinalInputs inputs{&src,      &t["disp"], &t["l1"], &t["l2"], &t["g4"],
                                &t["uvm"], &t["ra"],   &t["ba"], &t["bb"], &t["occluder"]};
  // The first frame's last row goes through the middle of the occluder square.
  const Vec4& occ = first.input.uniforms.occ;
  ASSERT_GT(occ.w, 0.0f);
  const auto middle = uint32_t(occ.y + 0.5f / occ.w);
  ASSERT_LT(middle, kH);
  std::vector<uint8_t> scratch(std::size_t(kW) * kH * 4);
  first.rows(first.inputs, scratch, middle, middle + 1);
  const ref::FinalComparison cmp =
      ref::compare_final(second.whole(), scene_.picture().rgba, inputs, second.input.uniforms, kW, kH);
  EXPECT_LE(cmp.worst, 1.0) << "worst at " << cmp.where;
}

TEST_F(CpuFinalTest, BandsDrawTheSameRowsAsOneBand) {
  DeviceFrame fd;
  const LookCase full{"full look", test_graph::kFullLookJson};
  ASSERT_NO_FATAL_FAILURE(draw(full, fd));
  const std::vector<uint8_t> one = fd.whole();

  // Cut where the face is, at rows no vector width divides, drawn out of order.
  std::vector<uint8_t> bands(one.size(), 0);
  for (auto [y0, y1] : {std::pair{117u, 240u}, std::pair{0u, 101u}, std::pair{101u, 117u}})
    fd.rows(fd.inputs, bands, y0, y1);
  EXPECT_EQ(bands, one);

  // A band writes its own rows and no others.
  std::vector<uint8_t> part(one.size(), 0xAB);
  fd.rows(fd.inputs, part, 103, 131);
  for (uint32_t y = 0; y < kH; ++y) {
    const auto row = part.begin() + std::ptrdiff_t(y) * kW * 4;
    if (y >= 103 && y < 131) {
      EXPECT_TRUE(std::equal(row, row + kW * 4, one.begin() + std::ptrdiff_t(y) * kW * 4)) << "row " << y;
    } else {
      EXPECT_TRUE(std::all_of(row, row + kW * 4, [](uint8_t v) { return v == 0xAB; })) << "row " << y;
    }
  }
  // Rows past the frame's end are not drawn.
  std::vector<uint8_t> tail(one.size(), 0xAB);
  fd.rows(fd.inputs, tail, 230, 400);
  EXPECT_TRUE(
      std::equal(tail.begin() + std::ptrdiff_t(230) * kW * 4, tail.end(), one.begin() + std::ptrdiff_t(230) * kW * 4));
}

TEST_F(CpuFinalTest, FaceStagesRunOnlyInTheFaceArea) {
  DeviceFrame fd;
  const LookCase look{"make-up", R"({"makeup.blush.shade": "berry", "makeup.blush.amount": 100,
                                     "makeup.lips.shade": "red", "makeup.lips.amount": 80, "light.brightness": 20})"};
  ASSERT_NO_FATAL_FAILURE(draw(look, fd));
  const auto [ax, ay, aw, ah] = fd.inputs.face_area;
  ASSERT_GT(aw, 0u);
  const std::vector<uint8_t> face = fd.whole();

  cpu::FinalInputs outside = fd.inputs;
  outside.stages = outside_stages(fd.inputs.stages);
  const std::vector<uint8_t> plain = fd.whole(outside);
  const uint32_t mid = ax + aw / 2;
  auto right = [&](uint32_t x, uint32_t) { return x >= mid; };
  ASSERT_GT(largest_difference(face, plain, right), 10) << "the look must change the face's right half";

  // The left half of the area: the face stages there, the warp and the finish alone elsewhere.
  cpu::FinalInputs half = fd.inputs;
  half.face_area = {ax, ay, mid - ax, ah};
  const std::vector<uint8_t> cut = fd.whole(half);
  EXPECT_EQ(largest_difference(cut, face, [&](uint32_t x, uint32_t) { return x < mid; }), 0);
  EXPECT_EQ(largest_difference(cut, plain, right), 0);

  // No area: the whole frame takes the short path.
  half.face_area = {};
  EXPECT_EQ(fd.whole(half), plain);
}

}  // namespace
}  // namespace vz::graph
