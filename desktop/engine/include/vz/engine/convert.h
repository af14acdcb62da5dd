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

// The frame resampled to width x height (each at least 1) by area averaging: every output pixel
// is the mean of the source area it covers, partly covered source pixels weighted by their share.
// Keeps the channel count. A frame without pixels gives a black frame of the wanted size.
Frame resize_frame(const Frame& source, uint64_t width, uint64_t height);

}  // namespace vz::engine
