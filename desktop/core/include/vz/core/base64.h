#pragma once
// Base64 with the standard alphabet and '=' padding (RFC 4648, section 4), for data URLs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vz::core {

std::string base64_encode(std::span<const uint8_t> bytes);

// The bytes of canonical padded Base64, or none: a length that isn't a multiple of 4, a character
// outside the alphabet (white space included), "=" anywhere but the last one or two places, or
// bits left over after the last byte.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace vz::core
