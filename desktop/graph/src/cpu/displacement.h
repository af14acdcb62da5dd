#pragma once
// The displacement field's second half: the vertical gaussian of the horizontally blurred mesh
// field, then the ops (pushes and radial scales), as offsets in source pixels (x, y, 0, 1).
#include <cstdint>
#include <span>

#include "cpu/gaussian.h"
#include "cpu/image.h"
#include "cpu/target.h"
#include "vz/graph/render_types.h"

namespace vz::graph::cpu {

// Rows [y0, y1) of rect in out; frame_w and frame_h are the full frame's size (the ops' pixels).
void displacement_rows(const Image& blurred, Image& out, const GaussTaps& taps, std::span<const Op> ops, float frame_w,
                       float frame_h, const Rect& rect, uint32_t y0, uint32_t y1);

}  // namespace vz::graph::cpu
