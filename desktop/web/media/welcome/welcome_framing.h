#pragma once
// Where the welcome cards' pictures and clips look into the portrait: a 16:9 window around the
// head (before and after), a closer one on the eyes, and the slow push in and back out that each
// two-second clip makes, so that its loop closes. The window is cut out of the rendered portrait
// into kWelcomeWidth x kWelcomeHeight RGB. The cards show these with object-fit: cover, the
// narrow before/after columns only the middle, so every window keeps the face in its middle.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vz::media {

inline constexpr int kWelcomeWidth = 320;
inline constexpr int kWelcomeHeight = 180;
inline constexpr int kWelcomeFrames = 50;  // two seconds at 25 frames a second

// A 16:9 window in portrait pixels: its centre and height (its width is 16/9 of the height).
struct Window {
  float cx = 0;
  float cy = 0;
  float height = 0;
  float width() const { return height * 16.0f / 9.0f; }
};

// The window of the head and the one of the eyes, from the tracker's 478 points (frame pixels),
// kept inside a width x height portrait.
Window head_window(std::span<const std::array<float, 2>> points, uint32_t width, uint32_t height);
Window eyes_window(std::span<const std::array<float, 2>> points, uint32_t width, uint32_t height);

// The window of frame `frame` of a clip: the base window narrowed by up to 6 % and back, on a
// cosine, so frame kWelcomeFrames would be frame 0 again. Frame 0 is the base window.
Window window_at(const Window& base, int frame);

// The window cut out of the RGBA portrait and scaled to kWelcomeWidth x kWelcomeHeight RGB bytes:
// each output pixel is the mean of 2 x 2 bilinear samples; positions outside the portrait take the
// nearest edge pixel.
std::vector<uint8_t> cut_window(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, const Window& window);

}  // namespace vz::media
