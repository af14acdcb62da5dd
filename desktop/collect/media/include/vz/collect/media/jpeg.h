#pragma once
// JPEG encoding of packed 8-bit RGB pictures (libjpeg-turbo, 4:2:0).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vz::collect {

// `rgb` holds width * height * 3 bytes, rows top first. The error is the encoder's message.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_rgb_jpeg(std::span<const std::uint8_t> rgb,
                                                                                    std::uint32_t width,
                                                                                    std::uint32_t height, int quality);

}  // namespace vz::collect
