#pragma once
// Which renderer draws the looks on this machine: the Vulkan one on a real GPU, the CPU one when
// the best Vulkan device is itself a CPU rasteriser or there is none (or the GPU cannot start).
// Chosen once per process, on first use, and logged then as "renderer: ...". Any thread.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vz/graph/gpu.h"
#include "vz/graph/render_types.h"

namespace vz::graph {

enum class RendererKind { kVulkan, kCpu };

struct RendererChoice {
  RendererKind kind = RendererKind::kCpu;
  // What the log and the diagnostics show: "GPU {name}", "CPU (no GPU found)", "CPU ({name} is a
  // CPU rasteriser)" or "CPU (the GPU didn't start: {why})".
  std::string text;
};

// The choice for a device as probe_vulkan_device found it (or why it found none).
RendererChoice choose_renderer(const std::expected<VulkanDevice, std::string>& device);

// Makes the choice once, from `probe`, and sinks of the renderer chosen. Any thread: asking what
// was made never waits for a probe or a sink being made (the page's diagnostics ask it from the
// main loop, and probing a device can take seconds on a busy machine).
class RendererChooser {
 public:
  using Probe = std::function<std::expected<VulkanDevice, std::string>()>;
  explicit RendererChooser(Probe probe);

  std::expected<std::unique_ptr<RenderSink>, std::string> make_sink();
  std::optional<RendererChoice> made() const;

 private:
  Probe probe_;
  std::mutex making_;                     // one probe and one sink at a time
  std::optional<RendererChoice> probed_;  // guarded by making_
  mutable std::mutex state_;
  std::optional<RendererChoice> made_;  // what the last sink made is; guarded by state_
};

// A sink of the renderer chosen for this machine, making the choice on the first call.
std::expected<std::unique_ptr<RenderSink>, std::string> make_chosen_sink();

// The choice, once a sink was made; none before.
std::optional<RendererChoice> renderer_choice_made();

}  // namespace vz::graph
