#include "vz/graph/renderer_choice.h"

#include <mutex>

#include "vz/core/log.h"
#include "vz/graph/cpu.h"
#include "vz/graph/frame.h"
#include "vz/graph/gpu.h"

namespace vz::graph {

namespace {

struct Chosen {
  std::mutex mutex;
  std::optional<RendererChoice> probed;  // from the device, before any sink was made
  std::optional<RendererChoice> made;    // what the last sink made is
};

Chosen& chosen() {
  static Chosen c;
  return c;
}

}  // namespace

RendererChoice choose_renderer(const std::expected<VulkanDevice, std::string>& device) {
  // A CPU rasteriser splits every pass over all cores: the CPU renderer does the same work in a
  // fraction of the processor time.
  if (!device || device->cpu) return {RendererKind::kCpu, "CPU (no GPU found)"};
  return {RendererKind::kVulkan, "GPU " + device->name};
}

std::expected<std::unique_ptr<RenderSink>, std::string> make_chosen_sink() {
  Chosen& c = chosen();
  std::lock_guard lock(c.mutex);
  if (!c.probed) c.probed = choose_renderer(probe_vulkan_device());
  RendererChoice choice = *c.probed;
  std::unique_ptr<RenderSink> sink;
  if (choice.kind == RendererKind::kVulkan) {
    auto made = VulkanSink::create();
    if (made) {
      sink = std::move(*made);
    } else {
      choice = {RendererKind::kCpu, "CPU (the GPU didn't start: " + made.error() + ")"};
    }
  }
  if (!sink) sink = std::make_unique<CpuSink>();
  if (!c.made || c.made->text != choice.text) core::log_line(core::kAppLog, "renderer: " + choice.text);
  c.made = choice;
  return sink;
}

std::optional<RendererChoice> renderer_choice_made() {
  Chosen& c = chosen();
  std::lock_guard lock(c.mutex);
  return c.made;
}

std::expected<GpuRenderer, std::string> GpuRenderer::create() {
  auto sink = make_chosen_sink();
  if (!sink) return std::unexpected(sink.error());
  return GpuRenderer(std::move(*sink));
}

}  // namespace vz::graph
