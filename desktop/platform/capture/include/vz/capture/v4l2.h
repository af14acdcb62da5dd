#pragma once
// The pure pieces of the V4L2 backend, for tests.
#include <cstdint>
#include <string_view>
#include <vector>

#include "vz/capture/capture.h"

namespace vz::capture {

// The capture thread's name (cut to 15 bytes when set).
inline constexpr std::string_view kCaptureThreadName = "vesmor.engine.camera";

bool is_loopback_driver(std::string_view driver, std::string_view bus_info);
PixelFormat pixel_format_of(uint32_t fourcc);
uint32_t fourcc_of(PixelFormat format);
// A range from the shortest interval (min_numerator / min_denominator seconds) to the longest.
RateRange rate_range_of(uint32_t min_numerator, uint32_t min_denominator, uint32_t max_numerator,
                        uint32_t max_denominator);
// ENODEV / ENOENT -> no device, EBUSY -> busy, anything else -> failed with the system's text.
OpenError open_error(int error);
// The formats of an open capture node we can convert, in enumeration order.
std::vector<Format> enumerate_formats(int fd);

}  // namespace vz::capture
