#include "vz/app/onboard/capture_segment.h"

namespace vz::app {

// The recorder's segment end (keep flag), through the backend's shot switch.
void end_capture_segment(vz::backend::Backend& backend, bool keep) { backend.set_shot_active(keep); }

}  // namespace vz::app
