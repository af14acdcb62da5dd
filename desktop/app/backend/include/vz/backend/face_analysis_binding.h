#pragma once
// The product's face analysis, in the form RealBackend calls it.
#include "vz/backend/real_backend.h"

namespace vz::backend {

// Runs the face graph's analysis on the picture and its 478 landmarks; option is the profile
// (0 neutral, 1 feminine, 2 masculine; any other number counts as neutral).
FaceAnalysisFunction product_face_analysis();

}  // namespace vz::backend
