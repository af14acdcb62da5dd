#pragma once
// Draws the canonical face mesh in a pose: the expression moves its mouth, lid and brow points,
// the head turns about the neck, and the mesh is lit by one fixed light (Gouraud shading) into a
// depth-buffered raster seen as in a mirror (her left on the picture's left). Eyes and mouth are
// drawn inside the mesh's openings; hair, neck, shoulders and a hand are simple shapes around it.
#include "cue_moves.h"
#include "raster.h"

#include <cstddef>

namespace vz::media {

// Draws one frame of `pose` into `raster`, whose size sets the scale (the face fills about two
// thirds of its height).
void draw_face(Raster& raster, const FacePose& pose);

// Where canonical point `point` of the face in `pose` lands in a raster of that size, in pixels.
struct ScreenPoint {
  float x = 0;
  float y = 0;
};
ScreenPoint landmark_on_screen(const FacePose& pose, std::size_t point, int width, int height);

}  // namespace vz::media
