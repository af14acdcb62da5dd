#pragma once
// The face reshaping field: the sixty face values of a look turned into one displacement per graph
// point. Bumps placed on the canonical face move most points; the eye values act in each eye's own
// frame; the symmetry values pull points towards the mirror image of their partners.
#include <array>

#include "vz/graph/face.h"
#include "vz/graph/look.h"

namespace vz::graph {

using GraphOffsets = std::array<Vec2, kGraphPointCount>;

// Canonical offsets (canonical units, y up) of every graph point from the bump terms alone, before
// they are mapped to pixels, faded or capped.
void canonical_reshape_offsets(const CanonicalFace& face, const FaceParams& params, GraphOffsets& out);

// Offsets in frame pixels of the 589 tracked graph points; fade in [0, 1]. The outer ring stays put.
void reshape_offsets(const CanonicalFace& face, const FaceFit& fit, const FaceParams& params, float fade,
                     GraphOffsets& out);
GraphOffsets reshape_offsets(const CanonicalFace& face, const FaceFit& fit, const FaceParams& params, float fade);

// Offset in pixels of point p from the eye values, in the given eye's frame. 0 for an eye of no width.
Vec2 eye_offset(const FaceParams& params, const EyeFrame& eye, Vec2 p);

}  // namespace vz::graph
