// The camera-extension check and the microphone-driver comparison of the setup step.
#include "vz/app/devices/setup_checks.h"

#include <atomic>
#include <fstream>

#include "vz/app/state/app_state.h"
#include "vz/app/state/face_status.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> driver_needs_install_flag{false};

// A call seems to run: the call handling holds the frames, or another program captures audio.
bool call_in_progress(const CamExtContext& context) {
  if (context.app->frame_stats && context.app->frame_stats->call_going_on()) return true;
  return context.audio_input_devices && context.audio_input_devices();
}

}  // namespace

void camera_ext_answer(const CamExtContext& context, CamExtStatus status, std::string_view message) {
  switch (status) {
    case CamExtStatus::kEnabled:
      camera_ext_set_status(context.app, status);
      // Another version is installed: replace it, but never under a running call.
      if (message == "update" && !call_in_progress(context)) context.extension->activate(context.app);
      return;
    case CamExtStatus::kNotInstalled: {
      std::error_code ec;
      if (fs::exists(context.marker, ec)) {
        // Offered once already: the user decides from the settings.
        camera_ext_set_status(context.app, status);
        return;
      }
      std::ofstream(context.marker).close();
      // The status stays "off" until the activation answers.
      context.extension->activate(context.app);
      return;
    }
    case CamExtStatus::kNeedsApproval:
    case CamExtStatus::kAfterReboot:
    case CamExtStatus::kWrongLocation:
    case CamExtStatus::kFailed: camera_ext_set_status(context.app, status); return;
  }
}

void camera_extension_check(const CamExtContext& context) {
  if (!context.extension || !context.extension->path()) return;
  camera_ext_set_status(context.app, CamExtStatus::kNotInstalled);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  context.extension->query([context, answered](CamExtStatus status, std::string message) {
    if (answered->exchange(true)) return;
    camera_ext_answer(context, status, message);
  });
}

bool driver_needs_install(const std::optional<DriverInfo>& own, const std::optional<DriverInfo>& installed) {
  if (!own) return false;
  if (!installed) return true;
  // A broker that serves another copy of the program refuses this one: installed again, it
  // serves this one.
  if (own->writer && own->writer != installed->writer) return true;
  return own->version != installed->version || own->hash != installed->hash;
}

void set_driver_needs_install() { driver_needs_install_flag.store(true); }
bool driver_install_pending() { return driver_needs_install_flag.load(); }
bool take_driver_needs_install() { return driver_needs_install_flag.exchange(false); }

}  // namespace vz::app
