#pragma once
// What both renderers refuse before they touch a frame.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "vz/core/error.h"
#include "vz/graph/render_types.h"

namespace vz::graph {

// Fails with why a renderer can't take this frame: its length against w x h RGBA8, a side of 1 to
// max_side, and with an input its occluder square and meshes. Messages start with `who` ("GPU",
// "CPU"); `largest_side` names the side limit ("the device's largest texture side").
[[nodiscard]] std::expected<void, core::Error> frame_input_error(std::size_t len, uint32_t w, uint32_t h,
                                                                 const RenderInput* in, uint32_t max_side,
                                                                 std::string_view who, std::string_view largest_side);

}  // namespace vz::graph
