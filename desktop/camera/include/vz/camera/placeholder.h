#pragma once
// The picture call programs see while the app sends nothing: a warm diagonal gradient, the
// camera's icon in the middle over a soft shadow, and four lines of text beside it, once as
// they read and once mirrored about the vertical centre line, so one copy reads correctly
// whether or not the call program mirrors its self view.
#include <filesystem>
#include <string>

#include "vz/camera/formats.h"

namespace vz::camera {

struct PlaceholderStyle {
  std::filesystem::path icon_png;  // empty, missing or undecodable: no icon (the place stays empty)
  std::string web_address;         // the third line
  bool draw_icon = true;           // tests draw the gradient alone to find the text
  bool draw_text = true;
};

// Draws into a BGRA picture of any size (premultiplied B, G, R, A bytes). Draws what it can:
// a part that fails is left out without a message.
void draw_placeholder(const ImageView& bgra, const PlaceholderStyle& style);

// Geometry shared with the tests, in pixels with y downwards (the drawing's own y runs upwards
// from the bottom edge: y_down = h - y_up).
struct PlaceholderLayout {
  double icon_side;             // s = 0.22 h
  double small_size;            // S = h / 30
  double title_size;            // h / 13
  double instruction_size;      // h / 38
  double title_baseline;        // y0 = 0.57 h (upwards)
  double tagline_baseline;      // y1 = y0 - h / 14.4
  double address_baseline;      // y1 - 1.5 S
  double instruction_baseline;  // y1 - 3.9 S
};
PlaceholderLayout placeholder_layout(int height);

}  // namespace vz::camera
