#pragma once
// The extension manager of this system: the camera is the user service "vesmor-camera.service",
// a unit we write into the user's systemd folder and drive with `systemctl --user`.
//
// The record: the unit file with its version line. Activation writes the unit, reloads and
// enables it (a unit of another version is rewritten and restarted; the same version is kept,
// which answers the replacement question with cancel); deactivation disables and removes it.
// The unit also names the app that may feed the camera (the program's own path), so a unit that
// runs other programs than ours counts as another build: an install that moved, or an update
// into a new version folder, rewrites it.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vz/camext/manager.h"
#include "vz/core/systemd_word.h"

namespace vz::camext {

inline constexpr std::string_view kUnitName = "vesmor-camera.service";
inline constexpr std::string_view kVersionKey = "X-Vesmor-Version=";

struct SystemdOptions {
  std::filesystem::path unit_dir;            // $XDG_CONFIG_HOME/systemd/user
  std::filesystem::path camera_executable;   // the program's own vesmor-camera
  std::filesystem::path feeder;              // the app the camera lets feed its sink: the program's own path
  std::filesystem::path info_plist;          // <resources>/camera/Info.plist
  bool in_installed_place = true;            // false: activation answers the location error
  std::string systemctl = "systemctl";       // found on PATH
  std::chrono::milliseconds timeout{30000};  // per systemctl call
};

// The versions of the bundle's Info.plist; none when unreadable, incomplete, or holding a
// character that can't stand on the unit's version line.
std::optional<ExtensionVersions> embedded_versions(const std::filesystem::path& info_plist);

using core::systemd_quote;

// The camera's command line in the unit: the camera program and, when `feeder` is given,
// "--feeder" with it, each quoted; an error for a path systemd can't run or name.
std::expected<std::string, std::string> camera_command(const std::filesystem::path& camera,
                                                       const std::filesystem::path& feeder);

// The unit file: the template's lines with ExecStart running `exec` (already quoted) and the
// version line after it; the template's comments are left out.
std::string unit_text(std::string_view unit_template, std::string_view exec, const ExtensionVersions& versions);

// The versions on a unit's version line; empty ones when it has none.
ExtensionVersions unit_versions(std::string_view unit);

// The unit that comes with the camera (desktop/camera/systemd).
std::string_view camera_unit_template();

class SystemdManager final : public ExtensionManager {
 public:
  explicit SystemdManager(SystemdOptions options) : options_(std::move(options)) {}
  void submit(RequestKind kind, const std::string& identifier, std::shared_ptr<RequestDelegate> delegate,
              Post post) override;

 private:
  void activate(RequestDelegate& delegate);
  void deactivate(RequestDelegate& delegate);
  void properties(RequestDelegate& delegate);
  SystemdOptions options_;
};

// The options for the program: the unit folder from $XDG_CONFIG_HOME, its camera program, the
// Info.plist under `resources`, and `feeder`, the program's own resolved path.
std::expected<SystemdOptions, std::string> product_systemd_options(const std::filesystem::path& camera_program,
                                                                   const std::filesystem::path& resources,
                                                                   const std::filesystem::path& feeder,
                                                                   bool in_installed_place);

}  // namespace vz::camext
