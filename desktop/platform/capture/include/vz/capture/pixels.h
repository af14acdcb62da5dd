#pragma once
// Conversion of delivered camera pictures to tightly packed RGBA (alpha 255), rows in parallel.
#include <cstdint>
#include <vector>

#include "vz/capture/capture.h"

namespace vz::capture {

// The bytes a frame of this format needs: every row's bytes_per_line except the last row's,
// which needs only its pixels (for NV12 the chroma plane follows the luma plane). 0 for MJPEG
// (any length may hold a picture) and for unknown formats.
uint64_t needed_bytes(const RawFrame& frame);

// Fills `rgba` with width x height x 4 bytes. False (and `rgba` untouched) when the frame is
// unusable: no size, rows shorter than the width needs, a buffer shorter than the rows, a JPEG
// that does not decode to the stated size, or an unknown format.
bool convert_to_rgba(const RawFrame& frame, std::vector<uint8_t>& rgba);

}  // namespace vz::capture
