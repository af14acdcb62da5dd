// The renderer choice: the Vulkan renderer on a real GPU, the CPU renderer when the only Vulkan
// device is a CPU rasteriser or there is none; on this machine (lavapipe) the product draws on the CPU.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "vz/graph/cpu.h"
#include "vz/graph/frame.h"
#include "vz/graph/renderer_choice.h"
#include "vz/test_graph/gpu_env.h"
#include "vz/test_graph/synthetic_face.h"

namespace vz::graph {
namespace {

using namespace std::chrono_literals;

TEST(RendererChoiceTest, AGpuKeepsVulkanAndACpuRasteriserOrNoneTakesTheCpu) {
  struct Case {
    std::expected<VulkanDevice, std::string> device;
    RendererKind kind;
    const char* text;
  };
  const std::vector<Case> cases = {
      {VulkanDevice{"Some Discrete GPU", false}, RendererKind::kVulkan, "GPU Some Discrete GPU"},
      {VulkanDevice{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, RendererKind::kCpu, "CPU (no GPU found)"},
      {std::unexpected(std::string("no GPU adapter: cannot create a Vulkan instance")), RendererKind::kCpu,
       "CPU (no GPU found)"},
  };
  for (const Case& c : cases) {
    const RendererChoice choice = choose_renderer(c.device);
    EXPECT_EQ(choice.kind, c.kind) << c.text;
    EXPECT_EQ(choice.text, c.text);
  }
}

TEST(RendererChoiceTest, NoVulkanDriverTakesTheCpu) {
  setenv("VK_DRIVER_FILES", "/nonexistent/none.json", 1);
  setenv("VK_ICD_FILENAMES", "/nonexistent/none.json", 1);
  const auto probed = probe_vulkan_device();
  test_graph::pin_lavapipe();
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().rfind("no GPU adapter", 0), 0u) << probed.error();
  EXPECT_EQ(choose_renderer(probed).kind, RendererKind::kCpu);
}

// The page asks for the choice from the main loop while the engine's first sink is being made.
TEST(RendererChoiceTest, AskingWhatWasChosenDoesntWaitForTheProbe) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  RendererChooser chooser([&]() -> std::expected<VulkanDevice, std::string> {
    entered.set_value();
    released.wait();
    return VulkanDevice{"llvmpipe (LLVM 15.0.6, 256 bits)", true};
  });
  std::thread making([&] { ASSERT_TRUE(chooser.make_sink()); });
  entered.get_future().wait();

  auto asked = std::async(std::launch::async, [&] { return chooser.made(); });
  const bool answered = asked.wait_for(20s) == std::future_status::ready;
  release.set_value();
  making.join();
  ASSERT_TRUE(answered) << "the question waited for the probe";
  EXPECT_FALSE(asked.get()) << "nothing was made yet when it was asked";
  ASSERT_TRUE(chooser.made());
  EXPECT_EQ(chooser.made()->text, "CPU (no GPU found)");
}

TEST(RendererChoiceTest, LavapipeAloneDrawsTheLookOnTheCpu) {
  test_graph::pin_lavapipe();
  auto probed = probe_vulkan_device();
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_TRUE(probed->cpu) << probed->name;

  EXPECT_FALSE(renderer_choice_made());
  auto sink = make_chosen_sink();
  ASSERT_TRUE(sink) << sink.error();
  EXPECT_NE(dynamic_cast<CpuSink*>(sink->get()), nullptr);
  ASSERT_TRUE(renderer_choice_made());
  EXPECT_EQ(renderer_choice_made()->text, "CPU (no GPU found)");

  // The product's renderer draws a look through it.
  auto renderer = GpuRenderer::create();
  ASSERT_TRUE(renderer) << renderer.error();
  test_graph::FacePose pose;
  pose.scale = 8;
  pose.shift = {80, 60};
  const Landmarks lm = test_graph::synthetic_landmarks(pose);
  const std::vector<uint8_t> pic = test_graph::painted_face(lm, 160, 120).rgba;
  std::vector<uint8_t> px = pic;
  renderer->prepare_still();
  ASSERT_TRUE(graph_frame(*renderer, px, 160, 120, &lm, nullptr,
                          test_graph::look_from_json(R"({"light.brightness": 40})"), 250));
  EXPECT_TRUE(renderer->last_stats().gpu_ran);
  EXPECT_NE(px, pic);
}

}  // namespace
}  // namespace vz::graph
