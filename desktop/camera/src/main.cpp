// vesmor-camera: the virtual camera process. "--feeder PATH" names the app that may feed it; the
// built-in one is the app of the build's own install prefix.
#include "vz/camera/camera_app.h"
#include "vz/camera/camera_log.h"
#include "vz/core/crash_trace.h"
#include "vz/core/paths.h"
#include "vz/core/private_from_start.h"
#include "vz/core/private_process.h"

int main(int argc, char** argv) {
  // Before anything else: the feeder's frame buffers and the socket are not for the account's
  // other programs.
  if (!vz::core::keep_process_private()) {
    vz::camera::camera_log("can't keep the process private");
    return 1;
  }
  if (auto last_crash = vz::core::start_crash_trace(vz::camera::camera_log_prefix(), "vesmor-camera")) {
    vz::camera::camera_log(*last_crash);
  }
  vz::camera::CameraSettings settings;
  auto resources = vz::core::resource_dir();
  if (resources) {
    settings.info_plist = *resources / "camera" / "Info.plist";
    settings.icon_png = *resources / "camera" / "icon.png";
  }
  settings.allowed_feeder = VZ_CAMERA_ALLOWED_FEEDER;
  settings.web_address = VZ_CAMERA_WEB_ADDRESS;
  if (auto read = vz::camera::read_camera_arguments(argc, argv, settings); !read) {
    vz::camera::camera_log(read.error());
    return 1;
  }
  return vz::camera::run_camera(settings);
}
