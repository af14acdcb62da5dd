#pragma once
// The recorder's end-of-segment message, as the Exit event uses it.
#include "vz/backend/backend.h"

namespace vz::app {

// Ends the recorder's current capture segment, keeping it only when `keep` (and it qualifies).
void end_capture_segment(vz::backend::Backend& backend, bool keep);

}  // namespace vz::app
