#pragma once
// RGBA to NV12 (bi-planar 4:2:0 Y'CbCr, video range) with the integer BT.601 approximation:
//   Y  = ((66 R + 129 G + 25 B + 128) >> 8) + 16
//   Cb = ((-38 R - 74 G + 112 B + 128) >> 8) + 128,  Cr = ((112 R - 94 G - 18 B + 128) >> 8) + 128
// with R, G, B of a chroma sample the rounded mean of its 2x2 block (the last row or column
// counted twice on odd sides). The encoder's colour tags (601 matrix, SMPTE-C primaries, 709
// transfer, limited range) describe exactly this arithmetic, and the preview codec relies on it too.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vz::collect {

// A 4:2:0 picture in video range as a decoder holds it, borrowed: NV12 (luma, then interleaved
// Cb Cr) or planar (luma, Cb, Cr). Chroma planes have ceil(height / 2) rows of ceil(width / 2)
// samples.
struct YuvView {
  enum class Layout { kNv12, kPlanar };
  Layout layout = Layout::kPlanar;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<const std::uint8_t*, 3> planes{};
  std::array<std::size_t, 3> strides{};
};

// Copies `picture` into an NV12 frame of the same size without changing a sample: rows of Y, and
// Cb Cr pairs interleaved from planar chroma. False when the sizes or strides don't fit.
[[nodiscard]] bool copy_yuv_to_nv12(const YuvView& picture, std::span<std::uint8_t> y_plane, std::size_t y_stride,
                                    std::span<std::uint8_t> uv_plane, std::size_t uv_stride);

// Source: width x height pixels of 4 bytes (R, G, B, ignored), rows packed. Luma: height rows of
// y_stride bytes, of which the first width are written. Chroma: ceil(height / 2) rows of
// uv_stride bytes, of which the first 2 x ceil(width / 2) are written as Cb, Cr pairs. Bytes past
// the written width keep their content.
//
// Returns false and writes nothing when a span is too short or a stride too narrow for the sizes.
[[nodiscard]] bool rgba_to_nv12(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                std::span<std::uint8_t> y_plane, std::size_t y_stride, std::span<std::uint8_t> uv_plane,
                                std::size_t uv_stride);

// The same conversion one pixel at a time: the reference for tests and benchmarks.
[[nodiscard]] bool rgba_to_nv12_scalar(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                       std::span<std::uint8_t> y_plane, std::size_t y_stride,
                                       std::span<std::uint8_t> uv_plane, std::size_t uv_stride);

}  // namespace vz::collect
