#pragma once
// A camera picture as the engine passes it between stages.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vz::engine {

// Rows top first, tightly packed (stride = width x channels); the first three bytes of a pixel are
// R, G, B (a fourth, from the camera, is alpha). Moves between stages; copied only on purpose.
struct Frame {
  Frame() = default;
  Frame(std::vector<uint8_t> pixels, uint64_t width, uint64_t height, uint64_t channels)
      : pixels(std::move(pixels)), width(width), height(height), channels(channels) {}
  Frame(Frame&&) noexcept = default;
  Frame& operator=(Frame&&) noexcept = default;
  Frame(const Frame&) = delete;  // 8 MB at 1080p RGBA: copy with clone(), on purpose
  Frame& operator=(const Frame&) = delete;
  Frame clone() const { return Frame(pixels, width, height, channels); }

  std::vector<uint8_t> pixels;
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t channels = 0;  // bytes per pixel: 4 from the camera (RGBA), 3 from a video file (RGB)
};

// True when the frame has a size, at least three bytes per pixel and a buffer that holds every row.
// The models never read a frame that fails this.
bool is_readable(const Frame& frame);

}  // namespace vz::engine
