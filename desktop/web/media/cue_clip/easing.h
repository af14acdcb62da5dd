#pragma once
// Smooth easing between two edges, shared by the cue moves and the face's deformations.
#include <algorithm>

namespace vz::media {

// 0 below edge0, 1 above edge1, a smooth S-curve between.
inline float smoothstep(float edge0, float edge1, float x) {
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

}  // namespace vz::media
