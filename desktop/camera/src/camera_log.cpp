#include "vz/camera/camera_log.h"

#include <syslog.h>

#include <mutex>

namespace vz::camera {

void camera_log(const std::string& message) {
  static std::once_flag opened;
  std::call_once(opened, [] { openlog("com.vesmor.desktop.camera", LOG_PERROR | LOG_PID, LOG_USER); });
  syslog(LOG_ERR, "camera: %s", message.c_str());
}

}  // namespace vz::camera
