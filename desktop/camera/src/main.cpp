// vesmor-camera: the virtual camera process. Takes no arguments.
#include "vz/camera/camera_app.h"
#include "vz/camera/camera_log.h"
#include "vz/core/paths.h"

int main() {
  vz::camera::CameraSettings settings;
  auto resources = vz::core::resource_dir();
  if (resources) {
    settings.info_plist = *resources / "camera" / "Info.plist";
    settings.icon_png = *resources / "camera" / "icon.png";
  }
  settings.allowed_feeder = VZ_CAMERA_ALLOWED_FEEDER;
  settings.web_address = VZ_CAMERA_WEB_ADDRESS;
  return vz::camera::run_camera(settings);
}
