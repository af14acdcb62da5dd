#pragma once
// The product's look renderer: the face graph on the renderer chosen for the machine (Vulkan on a
// GPU, the CPU renderer otherwise; vz/graph/renderer_choice.h), behind the engine's renderer interface.
#include <expected>
#include <memory>
#include <string>

#include "vz/core/sliders.h"
#include "vz/engine/neighbours.h"

namespace vz::engine {

// Builds the face graph's renderer on the chosen renderer, or returns why it cannot.
std::expected<std::unique_ptr<GpuRenderer>, std::string> make_graph_renderer();
// The same on the Vulkan renderer whatever the device, for comparisons.
std::expected<std::unique_ptr<GpuRenderer>, std::string> make_vulkan_graph_renderer();

// Whether the resolved look changes the picture: a face shape, liquify strokes or any make-up or
// skin work.
bool graph_look_changes_picture(const core::LookParams& params);

}  // namespace vz::engine
