#pragma once
// Face regions and colour samples: the region mesh (skin, lips, mouth opening, eyes, brows, painted
// wrinkle areas) that the region pass rasterises, and the person's own mean skin and lip colours.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vz/graph/color.h"
#include "vz/graph/face.h"
#include "vz/graph/look.h"
#include "vz/graph/render_types.h"

namespace vz::graph {

// Sum of linear R, G, B and the number of pixels added.
struct ColourSum {
  float r = 0;
  float g = 0;
  float b = 0;
  float count = 0;
};

// One triangle (centroid, ring[k], ring[(k + 1) mod n]) per ring entry; the centroid is the mean of
// the ring's landmarks.
void ring_fan(const Landmarks& landmarks, const uint16_t* ring, std::size_t n, Vec4 a, Vec4 b,
              std::vector<Vertex>& out);

// Replaces out with the region mesh, three vertices per triangle; templ is fit_face_template of the
// landmarks (it places the paint strokes).
void face_regions(const Landmarks& landmarks, std::span<const Stroke> paint, const std::array<float, 6>& templ,
                  std::vector<Vertex>& out);

// Adds the pixels at (x0 + 2i, y0 + 2j) of the square of radius r around the truncated point that lie
// inside the frame, decoded to linear RGB. pixels: w x h RGBA8.
void sample_linear(std::span<const uint8_t> pixels, uint32_t w, uint32_t h, Vec2 point, int r, ColourSum& sum);

// Radius of the skin samples: trunc(max(0.04 x the distance of landmarks 33 and 263, 2)); the lip
// samples use half of it.
int skin_sample_radius(const Landmarks& landmarks);

struct ColourSamples {
  Vec3 skin;  // Oklab of the mean skin colour
  Vec3 lips;  // Oklab of the mean lip colour
};
ColourSamples colour_samples(std::span<const uint8_t> pixels, uint32_t w, uint32_t h, const Landmarks& landmarks);

}  // namespace vz::graph
