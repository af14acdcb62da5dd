// A failed per-size set-up of the Vulkan renderer on lavapipe under the validation layer: every
// device allocation of it is failed once. Labelled slow: it makes a few dozen target sets.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "vz/graph/gpu.h"
#include "vz/test_graph/gpu_env.h"

namespace vz::test_graph {
namespace {

using graph::GpuOptions;
using graph::RenderInput;
using graph::VulkanSink;

// Camera frames are opaque: the final pass always writes alpha 1.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = i % 4 == 3 ? 255 : uint8_t((i * 37 + i / 7) & 255);
  return px;
}

// Each device allocation that a new frame size, or a new occluder side, needs is failed once in
// turn: that frame answers "GPU: ..." with its pixels untouched, and the next frames of that size
// and of another size come out as on a sink that never failed.
TEST_F(ValidatedSinkTest, FailedSetUpLeavesNothingHalfMade) {
  auto fail_at = std::make_shared<std::atomic<uint64_t>>(0);
  auto seen = std::make_shared<std::atomic<uint64_t>>(0);
  GpuOptions options = validated_options(log_);
  options.fail_allocation = [fail_at, seen](uint64_t allocation) {
    seen->store(allocation);
    return allocation == fail_at->load();
  };
  auto made = VulkanSink::create(options);
  ASSERT_TRUE(made) << made.error();
  VulkanSink& s = **made;

  std::vector<uint8_t> occluder64(64 * 64 * 4, 0), occluder96(96 * 96 * 4, 0);
  auto input = [&](uint32_t w, uint32_t h, uint32_t occluder_side) {
    RenderInput in = plain_input(w, h);
    in.uniforms.retouch2.w = 0.5f;  // brightness: the final pass changes every pixel
    if (occluder_side == 64) in.occluder_pixels = occluder64;
    if (occluder_side == 96) in.occluder_pixels = occluder96;
    in.occluder_side = occluder_side;
    return in;
  };
  // What the fixture's sink, which never fails, makes of each frame used below.
  std::map<std::array<uint32_t, 3>, std::vector<uint8_t>> expected;
  for (std::array<uint32_t, 3> frame : {std::array<uint32_t, 3>{24, 16, 0}, {40, 30, 0}, {40, 30, 64}, {40, 30, 96}}) {
    std::vector<uint8_t> px = pattern(frame[0], frame[1]);
    ASSERT_TRUE(sink_->render_frame(px, frame[0], frame[1], input(frame[0], frame[1], frame[2])));
    expected[frame] = std::move(px);
  }
  auto renders_right = [&](uint32_t w, uint32_t h, uint32_t occluder_side) {
    std::vector<uint8_t> px = pattern(w, h);
    auto done = s.render_frame(px, w, h, input(w, h, occluder_side));
    if (!done) return ::testing::AssertionFailure() << done.error();
    if (px != expected.at({w, h, occluder_side})) return ::testing::AssertionFailure() << "other pixels";
    return ::testing::AssertionSuccess();
  };
  struct Case {
    const char* name;
    bool new_occluder_side;
  };
  for (const Case c : {Case{"new size", false}, Case{"new occluder side", true}}) {
    SCOPED_TRACE(c.name);
    auto next_side = [&] { return !c.new_occluder_side ? 0u : s.occluder_side() == 64 ? 96u : 64u; };
    // How many allocations the set-up makes: a 40 x 30 frame after a 24 x 16 one.
    ASSERT_TRUE(renders_right(24, 16, 0));
    const uint64_t before = seen->load();
    ASSERT_TRUE(renders_right(40, 30, next_side()));
    const uint64_t count = seen->load() - before;
    ASSERT_GE(count, c.new_occluder_side ? 4u : 2u);
    ASSERT_TRUE(renders_right(24, 16, 0));
    for (uint64_t n = 1; n <= count; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count));
      const uint32_t side = next_side();
      fail_at->store(seen->load() + n);
      std::vector<uint8_t> px = pattern(40, 30);
      auto failed = s.render_frame(px, 40, 30, input(40, 30, side));
      fail_at->store(0);
      ASSERT_FALSE(failed);
      EXPECT_TRUE(failed.error().starts_with("GPU: ")) << failed.error();
      EXPECT_EQ(px, pattern(40, 30)) << "the pixels stay as they were";
      EXPECT_TRUE(renders_right(40, 30, side)) << "the same size again";
      ASSERT_TRUE(renders_right(24, 16, 0)) << "another size";
    }
  }
}

}  // namespace
}  // namespace vz::test_graph
