// The virtual devices' commands.
#include "vz/app/devices/camera_ext.h"
#include "vz/app/devices/devices_commands.h"

namespace vz::app {

// Asks for the camera's activation and answers at once; the outcome arrives as the status word.
void cmd_turn_on_camera(CommandCall& c) {
  const std::shared_ptr<CameraExtension> extension = c.handle ? c.handle->camera_extension : nullptr;
  if (!extension || !extension->path()) return c.reply.err("this build has no Vesmor Camera");
  extension->activate(c.handle->app);
  c.reply.ok("null");
}

}  // namespace vz::app
