// The camera extension in the app: the product's CameraExtension over the activation module,
// and the reports that set the App's status.
#include "vz/app/devices/camera_ext.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "vz/app/state/app_state.h"
#include "vz/app/state/push.h"
#include "vz/camext/camext.h"
#include "vz/camext/systemd_manager.h"
#include "vz/core/utf8_text.h"
#include "vz/core/log.h"
#include "vz/core/paths.h"

#ifndef VZ_BUILD_CAMERA_PROGRAM
#define VZ_BUILD_CAMERA_PROGRAM ""
#endif

namespace vz::app {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> own_executable() {
  auto exe = vz::core::running_executable();
  if (!exe) return std::nullopt;
  return *exe;
}

class SystemdCameraExtension final : public CameraExtension {
 public:
  explicit SystemdCameraExtension(CameraPlace place) : place_(std::move(place)) {}

  std::optional<fs::path> path() override {
    if (place_.resources.empty() || place_.camera_program.empty()) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(place_.resources / "camera" / "Info.plist", ec)) return std::nullopt;
    if (!fs::is_regular_file(place_.camera_program, ec)) return std::nullopt;
    return place_.resources / "camera";
  }

  void query(Answer answer) override {
    configure_camera_ext_module();
    auto* box = HandlerBox::make(
        [answer = std::move(answer)](CamExtStatus status, const std::string& message) { answer(status, message); });
    vz_camext_query(camera_ext_callback, box);
  }

  void activate(const std::shared_ptr<App>& app) override { activate_camera_extension(app); }

 private:
  CameraPlace place_;
};

}  // namespace

CameraPlace own_camera_place() {
  CameraPlace place;
  if (auto resources = core::resource_dir()) place.resources = *resources;
  const std::optional<fs::path> exe = own_executable();
  std::error_code ec;
  if (exe) place.camera_program = exe->parent_path() / "vesmor-camera";
  const fs::path built = VZ_BUILD_CAMERA_PROGRAM;
  if ((place.camera_program.empty() || !fs::exists(place.camera_program, ec)) && !built.empty() &&
      fs::exists(built, ec)) {
    place.camera_program = built;
  }
  return place;
}

std::shared_ptr<CameraExtension> system_camera_extension(CameraPlace place) {
  return std::make_shared<SystemdCameraExtension>(std::move(place));
}

std::shared_ptr<CameraExtension> system_camera_extension() { return system_camera_extension(own_camera_place()); }

void configure_camera_ext_module() {
  static std::once_flag once;
  std::call_once(once, [] {
    vz::camext::set_module_factory([]() -> std::unique_ptr<vz::camext::CamExtModule> {
      const CameraPlace place = own_camera_place();
      const std::optional<fs::path> exe = own_executable();
      const bool installed = exe && in_installed_place(*exe, system_load_env().install_prefix);
      // The camera lets exactly this program feed it: its resolved path, as the kernel reports it.
      auto options = vz::camext::product_systemd_options(place.camera_program, place.resources,
                                                         exe.value_or(fs::path()), installed);
      if (!options) {
        core::log_line("Vesmor: Vesmor Camera: ", options.error());
        return nullptr;
      }
      const fs::path plist = options->info_plist;
      return std::make_unique<vz::camext::CamExtModule>(
          std::make_shared<vz::camext::SystemdManager>(std::move(*options)),
          [plist] { return vz::camext::embedded_versions(plist); });
    });
  });
}

void HandlerBox::call_consume(HandlerBox* box, CamExtStatus status, std::string message) {
  std::unique_ptr<HandlerBox> owned(box);
  owned->ops_->call_consume(owned->data_, status, std::move(message));
}

void HandlerBox::release(HandlerBox* box) {
  std::unique_ptr<HandlerBox> owned(box);
  owned->ops_->release(owned->data_);
}

CamExtStatus camera_ext_on_result(std::int32_t raw, const char* message, void* context) {
  const std::string text = message ? core::lossy_utf8(message) : std::string();
  const CamExtStatus status = vz::camext::cam_ext_status(raw).value_or(CamExtStatus::kFailed);
  static_cast<HandlerBox*>(context)->call_keep(status, text);
  return status;
}

extern "C" void camera_ext_callback(std::int32_t status, const char* message, void* context) noexcept {
  try {
    if (camera_ext_on_result(status, message, context) != CamExtStatus::kNeedsApproval) {
      HandlerBox::release(static_cast<HandlerBox*>(context));
    }
  } catch (const std::exception& error) {
    core::log_line("Vesmor: Vesmor Camera: the status handler failed: ", error.what());
    std::abort();
  } catch (...) {
    core::log_line("Vesmor: Vesmor Camera: ", "the status handler failed");
    std::abort();
  }
}

void camera_ext_status_text(const std::shared_ptr<App>& app, CamExtStatus status, const std::string& message) {
  if (status == CamExtStatus::kFailed) core::log_line("Vesmor: Vesmor Camera: ", message);
  camera_ext_set_status(app, status);
}

void activate_camera_extension(const std::shared_ptr<App>& app) {
  configure_camera_ext_module();
  auto* box = HandlerBox::make(
      [app](CamExtStatus status, const std::string& message) { camera_ext_status_text(app, status, message); });
  vz_camext_activate(camera_ext_callback, box);
}

void camera_ext_set_status(const std::shared_ptr<App>& app, CamExtStatus status) {
  (void)push_state(app, [status](AppState& s) -> std::expected<void, std::string> {
    s.output.ext = status;
    return {};
  });
}

}  // namespace vz::app
