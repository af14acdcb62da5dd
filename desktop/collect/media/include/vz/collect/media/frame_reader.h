#pragma once
// Small still pictures out of a finished recording, and the area-average rule that sizes them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vz::collect {

// The frames shown at `times` (ms) as width x height packed RGB pictures, in the order asked: for
// each time the reader seeks to max(t - 50, 0) and decodes until a frame lies past t + 50; a frame
// within 0.5 ms of t is the picture, none otherwise. A file that can't be read fails the whole call
// ("{path}: no video" when it holds no video).
[[nodiscard]] std::expected<std::vector<std::optional<std::vector<std::uint8_t>>>, std::string> frames_at(
    const std::filesystem::path& path, std::span<const double> times, std::uint32_t width, std::uint32_t height);

// Brings a packed picture of `bytes_per_pixel` bytes (R, G, B first) and row stride `stride` to
// out_width x out_height RGB: every output pixel is the integer mean of its block of source pixels
// (rows h * r / H up to max(that + 1, h * (r + 1) / H), columns alike), so a larger picture is
// averaged down and a smaller one repeated.
std::vector<std::uint8_t> area_average(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                       std::size_t stride, std::uint32_t bytes_per_pixel, std::uint32_t out_width,
                                       std::uint32_t out_height);

// A packed RGB picture of any size at 320 x 180 (172,800 bytes); empty when a side is 0 or the
// buffer holds fewer than width * height * 3 bytes.
std::vector<std::uint8_t> resize_320x180(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height);

}  // namespace vz::collect
