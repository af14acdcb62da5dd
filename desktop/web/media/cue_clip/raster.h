#pragma once
// The cue-clip tool's software rasteriser: a colour image with a depth buffer. Triangles are filled
// with colours interpolated across them (Gouraud) and keep the nearest surface; flat 2D shapes are
// painted over everything. Single-threaded and free of outside state, so the same calls give the
// same bytes on every run.
#include <cstdint>
#include <vector>

namespace vz::media {

struct Rgb {
  float r = 0;
  float g = 0;
  float b = 0;
};

Rgb operator*(Rgb c, float s);
Rgb operator+(Rgb a, Rgb b);
Rgb mix(Rgb a, Rgb b, float t);

// A triangle corner on screen: x, y in pixels (y downwards), depth larger = nearer the viewer.
struct ScreenVertex {
  float x = 0;
  float y = 0;
  float depth = 0;
  Rgb colour;
};

class Raster {
 public:
  // A vertical gradient from top to bottom colour, nothing in the depth buffer.
  Raster(int width, int height, Rgb top, Rgb bottom);

  int width() const { return width_; }
  int height() const { return height_; }

  // Fills the pixels whose centres lie inside the triangle and are nearer than what is there;
  // write_depth false leaves the depth buffer as it was (for surfaces seen through holes).
  void fill_triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool write_depth = true);
  // Paints an ellipse or a capsule (a segment of round ends) over everything, lighter at the
  // centre line than at the rim so it reads as rounded.
  void paint_ellipse(float cx, float cy, float rx, float ry, Rgb colour);
  void paint_capsule(float x0, float y0, float x1, float y1, float radius, Rgb colour);

  // The image halved in both directions (2x2 box filter), as packed 8-bit RGB rows.
  std::vector<uint8_t> halved_rgb() const;

 private:
  int width_;
  int height_;
  std::vector<Rgb> colour_;
  std::vector<float> depth_;
};

}  // namespace vz::media
