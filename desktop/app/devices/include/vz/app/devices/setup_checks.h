#pragma once
// The camera-extension check and the microphone-driver comparison of the setup step, and the
// driver-needs-installing flag the microphone keeper reads.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "vz/app/devices/camera_ext.h"
#include "vz/app/devices/mic_install.h"

namespace vz::app {

struct App;

// What the camera-extension check needs besides the extension.
struct CamExtContext {
  std::shared_ptr<App> app;
  std::filesystem::path marker;               // data/camera-ext-asked
  std::function<bool()> audio_input_devices;  // another program is capturing audio
  std::shared_ptr<CameraExtension> extension;
};

// Handles one answer of the query: the status, and an activation when the extension is missing
// for the first time or enabled in another version while no call seems to run.
void camera_ext_answer(const CamExtContext& context, CamExtStatus status, std::string_view message);

// The whole check: nothing without an extension path; otherwise "off", then the query.
void camera_extension_check(const CamExtContext& context);

// Whether the installed microphone driver must be replaced by the program's own: the own one was
// read and the installed one is missing, differs in version text or hash (no hash equals only
// no hash), or its broker lets another program write the ring than the own one names.
bool driver_needs_install(const std::optional<DriverInfo>& own, const std::optional<DriverInfo>& installed);

// The driver-needs-installing flag: set by the setup step, read and cleared by the keeper.
void set_driver_needs_install();
bool driver_install_pending();
bool take_driver_needs_install();

}  // namespace vz::app
