#include "vz/graph/renderer_choice.h"

#include <mutex>

#include "vz/core/log.h"
#include "vz/graph/cpu.h"
#include "vz/graph/frame.h"
#include "vz/graph/gpu.h"

namespace vz::graph {

namespace {

RendererChooser& chooser() {
  static RendererChooser c(probe_vulkan_device);
  return c;
}

}  // namespace

RendererChoice choose_renderer(const std::expected<VulkanDevice, std::string>& device) {
  // A CPU rasteriser splits every pass over all cores: the CPU renderer does the same work in a
  // fraction of the processor time.
  if (!device || device->cpu) return {RendererKind::kCpu, "CPU (no GPU found)"};
  return {RendererKind::kVulkan, "GPU " + device->name};
}

RendererChooser::RendererChooser(Probe probe) : probe_(std::move(probe)) {}

std::expected<std::unique_ptr<RenderSink>, std::string> RendererChooser::make_sink() {
  std::lock_guard making(making_);
  if (!probed_) probed_ = choose_renderer(probe_());
  RendererChoice choice = *probed_;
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
  std::lock_guard state(state_);
  if (!made_ || made_->text != choice.text) core::log_line(core::kAppLog, "renderer: " + choice.text);
  made_ = std::move(choice);
  return sink;
}

std::optional<RendererChoice> RendererChooser::made() const {
  std::lock_guard state(state_);
  return made_;
}

std::expected<std::unique_ptr<RenderSink>, std::string> make_chosen_sink() { return chooser().make_sink(); }

std::optional<RendererChoice> renderer_choice_made() { return chooser().made(); }

std::expected<GpuRenderer, std::string> GpuRenderer::create() {
  auto sink = make_chosen_sink();
  if (!sink) return std::unexpected(sink.error());
  return GpuRenderer(std::move(*sink));
}

}  // namespace vz::graph
