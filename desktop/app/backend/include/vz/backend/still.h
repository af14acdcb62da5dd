#pragma once
// Single pictures of the face: the crop that the still operations answer, and the JPEG encoder
// that the crop and the still render share. Neither keeps state.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "vz/backend/backend.h"

namespace vz::backend {

// A square picture with its face: RGBA rows without padding, side x side, and the 478 landmarks
// in the picture's pixels.
struct StillPicture {
  std::vector<uint8_t> rgba;
  std::vector<std::array<float, 2>> landmarks;
  uint32_t side = 0;
};

inline constexpr int kJpegQuality = 95;
inline constexpr uint32_t kCropMin = 1024;
inline constexpr uint32_t kCropMax = 2048;
inline constexpr std::string_view kNoFaceBoxText = "no face box";

// JPEG (quality 95, 4:2:0) of a side x side RGB picture.
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string> encode_jpeg(std::span<const uint8_t> rgb, uint32_t side);

// The face cut out as a square 1.8 face heights wide, resampled to 1024-2048 pixels a side. The
// source must hold width x height x 4 bytes; landmarks without a finite box give "no face box".
[[nodiscard]] std::expected<FaceCrop, std::string> face_crop(std::span<const uint8_t> rgba, uint32_t width,
                                                             uint32_t height,
                                                             std::span<const std::array<float, 2>> landmarks);

// round(v x 10^digits) / 10^digits with halves away from zero; null when v is not finite.
core::Json rounded(double value, int digits);

// True when the head is turned at least 15 degrees to the side of `direction`'s sign (-0.0 is the
// negative side); never for a NaN direction.
bool turned_enough(float direction, float yaw);

// RGBA to RGB: every fourth byte dropped.
std::vector<uint8_t> rgba_to_rgb(std::span<const uint8_t> rgba);

}  // namespace vz::backend
