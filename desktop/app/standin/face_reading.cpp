#include "standin/face_reading.h"

namespace vz::app {

std::optional<FaceReading> onboard_face_status(App&) { return std::nullopt; }
std::uint32_t onboard_lost_fades(App&) { return 0; }
void take_shot_summary(App&) {}

}  // namespace vz::app
