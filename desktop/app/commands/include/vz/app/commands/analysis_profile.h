#pragma once
// The `profile` argument of the face and voice analysis commands, read the same way by both.
#include <cstdint>
#include <string_view>

namespace vz::app {

// 0 neutral, 1 feminine ("f", "female", "feminine"), 2 masculine ("m", "male", "masculine"), after
// trimming white space and lower-casing ASCII letters.
std::uint8_t analysis_profile(std::string_view text);

}  // namespace vz::app
