#pragma once
// The virtual camera's fixed formats, timing constants and the picture views its frame path uses.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vz::camera {

// The name call programs see, also the device's model; the provider's maker.
inline constexpr std::string_view kCameraName = "Vesmor Camera";
inline constexpr std::string_view kManufacturer = "Vesmor";

// Four-character codes as big-endian numbers: 'BGRA' = 0x42475241.
constexpr std::uint32_t fourcc(std::string_view code) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// Pixel formats: 32-bit B, G, R, A bytes in memory; '420v' is NV12 (a Y plane, then interleaved
// Cb Cr at half size), video range, BT.709.
inline constexpr std::uint32_t kPixelBGRA = fourcc("BGRA");
inline constexpr std::uint32_t kPixel420v = fourcc("420v");

// Error codes our clients know from the platform: 'nope' for a refused value or operation, and
// the pool's "would exceed the allocation threshold" status.
inline constexpr std::int32_t kStatusNope = static_cast<std::int32_t>(fourcc("nope"));
inline constexpr std::int32_t kStatusPoolThreshold = -6689;

struct CameraFormat {
  std::uint32_t pixelFormat;
  std::int32_t width;
  std::int32_t height;
  friend bool operator==(const CameraFormat&, const CameraFormat&) = default;
};

// Both streams offer these; the position is the format index everywhere.
inline constexpr std::array<CameraFormat, 4> kCameraFormats{{
    {kPixelBGRA, 1920, 1080},
    {kPixelBGRA, 1280, 720},
    {kPixel420v, 1920, 1080},
    {kPixel420v, 1280, 720},
}};

inline constexpr std::int32_t kFps = 30;
struct MediaTime {
  std::int64_t value;
  std::int32_t timescale;
};
inline constexpr MediaTime kFrameDuration{1, 30};
inline constexpr std::uint64_t kFrameDurationNs = 1'000'000'000ull / 30;
// How long the sink may stay silent before the source shows the placeholder.
inline constexpr std::uint64_t kSinkTimeoutNs = 500'000'000;

// The host clock: CLOCK_MONOTONIC in nanoseconds.
std::uint64_t host_time_ns();

// A picture in memory that someone else owns. BGRA uses plane 0; NV12 uses plane 0 (Y) and
// plane 1 (Cb Cr pairs, height / 2 rows).
struct ImageView {
  std::uint32_t pixel_format = 0;
  int width = 0;
  int height = 0;
  std::uint8_t* planes[2] = {nullptr, nullptr};
  int strides[2] = {0, 0};

  CameraFormat format() const { return {pixel_format, width, height}; }
};

// Bytes a tightly packed picture of `format` needs (BGRA: 4 w h; NV12: w h + 2 ceil(w/2) ceil(h/2)).
std::size_t packed_size(const CameraFormat& format);
// A view over packed bytes laid out as packed_size describes.
ImageView packed_view(const CameraFormat& format, std::uint8_t* data);

}  // namespace vz::camera
