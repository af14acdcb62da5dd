#pragma once
// Pixel layout changes of whole frames: channel count and size. Rows run in parallel on the
// shared pool.
#include <cstdint>

#include "vz/engine/frame.h"

namespace vz::engine {

// A frame of the same size with `channels` bytes per pixel. The first min(source, wanted) bytes
// of each pixel are copied; bytes beyond them are 255 (so RGB -> RGBA adds an opaque alpha and
// RGBA -> RGB drops the fourth byte). Equal counts give a plain copy. Rows the source buffer
// does not hold completely stay 255.
Frame convert_channels(const Frame& source, uint64_t channels);

// The frame resampled to width x height (each at least 1) by a box filter: output column x
// averages source columns [x0, x1) with x0 = floor(x W / w) and x1 = min(max(floor((x + 1) W / w),
// x0 + 1), W), rows likewise, every value (sum + area / 2) / area in whole numbers. Keeps the
// channel count. A frame without pixels gives a black frame of the wanted size.
Frame resize_frame(const Frame& source, uint64_t width, uint64_t height);

// The frame scaled to width x height (each at least 1) bilinearly: output column i samples the
// source at c = max((W / w)(i + 0.5) - 0.5, 0) between columns floor(c) and the next (both
// clamped to the frame), rows likewise, in single precision, rounded by + 0.5 and truncation.
// Keeps the channel count. A frame without pixels gives a black frame of the wanted size.
Frame bilinear_frame(const Frame& source, uint64_t width, uint64_t height);

}  // namespace vz::engine
