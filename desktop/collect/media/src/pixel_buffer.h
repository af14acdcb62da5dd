#pragma once
// Filling one of the writer's pool frames with a converted RGBA frame.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "vz/collect/media/nv12.h"

struct AVFrame;

namespace vz::collect {

// Converts `rgba` (width x height, checked by the caller) into the NV12 frame and tags it with
// the colour description of the conversion (601 matrix, SMPTE-C primaries, 709 transfer,
// limited range). Errors: "couldn't lock a pixel buffer" (no writable buffer),
// "pixel buffer without planes", "pixel buffer too small for {w}x{h}".
[[nodiscard]] std::expected<void, std::string> fill_pixel_buffer(AVFrame* frame, std::span<const std::uint8_t> rgba,
                                                                 std::uint32_t width, std::uint32_t height);

}  // namespace vz::collect
