#include "vz/app/calls/face_reading.h"

#include "vz/app/state/app_state.h"
#include "vz/app/state/capture.h"
#include "vz/app/state/face_status.h"

namespace vz::app {

std::optional<FaceReading> onboard_face_status(App& app) {
  if (!app.frame_stats) return std::nullopt;
  const std::optional<FaceStatus> status = onboard_face_status(app.frame_stats->frames);
  if (!status) return std::nullopt;
  FaceReading r;
  r.ms_since_seen = status->lost_ms;
  r.yaw = status->yaw;
  r.pitch = status->pitch;
  r.roll = status->roll;
  r.size = status->size;
  r.centre_x = status->cx;
  r.centre_y = status->cy;
  r.face_brightness = status->luma;
  r.background_brightness = status->bg;
  r.face_seen = status->face;
  return r;
}

std::uint32_t onboard_lost_fades(App& app) { return app.frame_stats ? app.frame_stats->lost_fades.load() : 0; }

void take_shot_summary(App& app) {
  if (app.frame_stats) (void)take_shot_summary(app.frame_stats->frames);
}

}  // namespace vz::app
