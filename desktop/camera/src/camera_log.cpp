#include "vz/camera/camera_log.h"

#include <syslog.h>
#include <unistd.h>

#include <mutex>

namespace vz::camera {
namespace {

constexpr const char* kIdent = "com.vesmor.desktop.camera";

}  // namespace

void camera_log(const std::string& message) {
  static std::once_flag opened;
  std::call_once(opened, [] { openlog(kIdent, LOG_PERROR | LOG_PID, LOG_USER); });
  syslog(LOG_ERR, "camera: %s", message.c_str());
}

std::string camera_log_prefix() { return std::string(kIdent) + "[" + std::to_string(getpid()) + "]: camera: "; }

}  // namespace vz::camera
