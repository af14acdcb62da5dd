#pragma once
// Face-shape anchors: six named archetypes, each a smooth displacement field over the canonical
// face (eleven weights) and eleven reference measures read by the face analysis.
#include <array>
#include <string_view>

#include "vz/graph/face.h"

namespace vz::graph {

struct Anchor {
  std::string_view name;
  std::array<float, 11> weights;
  std::array<float, 11> measures;
};

// Table order is the index of each anchor shape in CanonicalFace and in the analysis report.
inline constexpr std::array<Anchor, kAnchorCount> ANCHORS = {{
    {"classic",
     {0, 0.04f, 0.14f, 0.06f, 0.08f, -0.04f, -0.03f, 0, 0.04f, 0.08f, 0.04f},
     {0.98f, 0.455f, 1, 1.55f, 1.52f, 3.25f, 3.1f, 0.37f, 20, 25, 0}},
    {"neotenous",
     {0.16f, 0.12f, 0.16f, 0.14f, 0.04f, -0.02f, 0.02f, -0.14f, 0.22f, 0.16f, -0.04f},
     {0.96f, 0.47f, 1.06f, 1.5f, 1.5f, 3.05f, 2.95f, 0.39f, 21, 24.5f, 0}},
    {"high_malar",
     {0.12f, 0.02f, 0.2f, 0.1f, 0.02f, 0.04f, 0.04f, -0.06f, 0.1f, 0.1f, 0},
     {1.02f, 0.465f, 1.02f, 1.48f, 1.45f, 3.1f, 3.35f, 0.31f, 21.5f, 26.5f, 0}},
    {"expressive",
     {0.02f, 0.14f, 0.16f, 0.02f, 0.14f, 0.06f, -0.04f, 0.04f, 0.06f, 0.22f, 0.08f},
     {1.04f, 0.455f, 0.99f, 1.55f, 1.48f, 2.95f, 2.95f, 0.39f, 20, 26, 0}},
    {"full_sculpt",
     {0.1f, 0.08f, 0.18f, 0.08f, 0.12f, 0.28f, 0.1f, -0.08f, 0.12f, 0.36f, 0.16f},
     {1.18f, 0.465f, 1.02f, 1.35f, 1.34f, 2.55f, 3.05f, 0.37f, 22, 29, 0}},
    {"angular",
     {-0.06f, -0.02f, 0.14f, -0.1f, 0.04f, -0.1f, -0.1f, 0.06f, -0.04f, -0.04f, 0.06f},
     {0.93f, 0.445f, 0.97f, 1.5f, 1.55f, 3.35f, 3.2f, 0.35f, 19.5f, 24, 0}},
}};

// Offset (canonical units, y up) that the anchor's field gives the canonical point (x, y) of the
// given radial level. Mirror-symmetric; fades out between levels 0.86 and 0.995.
Vec2 anchor_offset(const Anchor& anchor, float x, float y, float level);

}  // namespace vz::graph
