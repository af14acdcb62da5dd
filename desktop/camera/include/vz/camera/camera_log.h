#pragma once
// The camera's diagnostics: the system log under the ident "com.vesmor.desktop.camera", each
// line begun with "camera: ", and the same line on standard error.
#include <string>

namespace vz::camera {

void camera_log(const std::string& message);

// What begins each such line on standard error: "com.vesmor.desktop.camera[{pid}]: camera: ".
std::string camera_log_prefix();

}  // namespace vz::camera
