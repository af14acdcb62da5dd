#pragma once
// The downsampler: one bilinear sample of the larger image at each texel centre of the smaller
// (at half size, the mean of 2 x 2 texels), alpha 1.
#include <cstdint>
#include <span>

#include "cpu/image.h"
#include "cpu/target.h"

namespace vz::graph::cpu {

// Rows [y0, y1) of rect in out from the w x h RGBA8 frame.
void downsample_rows(std::span<const uint8_t> frame, uint32_t w, uint32_t h, Image& out, const Rect& rect, uint32_t y0,
                     uint32_t y1);
// Rows [y0, y1) of rect in out from in.
void downsample_rows(const Image& in, Image& out, const Rect& rect, uint32_t y0, uint32_t y1);

}  // namespace vz::graph::cpu
