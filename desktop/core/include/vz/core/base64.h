#pragma once
// Base64 with the standard alphabet and '=' padding (RFC 4648, section 4), for data URLs.
#include <cstdint>
#include <span>
#include <string>

namespace vz::core {

std::string base64_encode(std::span<const uint8_t> bytes);

}  // namespace vz::core
