#pragma once
// The mesh passes: triangles in frame pixels drawn into a target of any size as the GPU's
// rasteriser draws them (texel centres, the top-left rule for centres on an edge, attributes
// interpolated linearly across each triangle). Drawn by row bands, each band in triangle order,
// so bands are independent and the triangle drawn last still wins.
#include <cstdint>
#include <optional>
#include <span>

#include "cpu/image.h"
#include "cpu/target.h"
#include "vz/graph/render_types.h"

namespace vz::graph::cpu {

struct Mesh {
  std::span<const Vertex> vertices;
  std::span<const uint32_t> indices;  // three per triangle; empty: the vertices three by three
  float scale_x = 1;                  // target texels per frame pixel
  float scale_y = 1;
  std::optional<Rect> clip;  // the texels drawn; none: the whole target
};

// The texels whose centres the mesh's triangles can cover, in a w x h target (within the clip).
Rect mesh_texels(const Mesh& mesh, uint32_t w, uint32_t h);

// Rows [y0, y1) of out: attribute a of the triangle drawn last over each covered texel.
void draw_attribute_rows(const Mesh& mesh, Image& out, uint32_t y0, uint32_t y1);

// Rows [y0, y1) of the region masks: each channel of a into ra and of b into rb, the largest over
// the triangles covering a texel (and what the target holds), stored as 8-bit targets store (0..1).
void draw_region_rows(const Mesh& mesh, Image& ra, Image& rb, uint32_t y0, uint32_t y1);

}  // namespace vz::graph::cpu
