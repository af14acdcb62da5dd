#pragma once
// The per-user install the updater can replace:
//   $XDG_DATA_HOME/vesmor/app/<version>/{bin/vesmor, lib, share/vesmor}
//   $XDG_DATA_HOME/vesmor/app/current -> <version>          (a relative link)
//   ~/.local/bin/vesmor -> .../app/current/bin/vesmor
// A copy that runs from elsewhere (a build tree, a system prefix) has no layout.
#include <filesystem>
#include <optional>
#include <string>

namespace vz::updater {

struct InstallLayout {
  std::filesystem::path root;   // the folder holding the version folders and `current`
  std::string version;          // the folder the running executable is in

  // The layout of `executable` (resolved, as /proc/self/exe gives it): <root>/<version>/bin/vesmor
  // with a SemVer folder name and a `current` link in <root>.
  static std::optional<InstallLayout> detect(const std::filesystem::path& executable);

  std::filesystem::path version_folder(const std::string& name) const { return root / name; }
  // The launcher that always runs the current version.
  std::filesystem::path launch_path() const { return root / "current" / "bin" / "vesmor"; }
};

// What a restart, a relaunch or the autostart entry should run: the layout's launcher, else the
// executable itself.
std::filesystem::path launch_path(const std::filesystem::path& executable);

}  // namespace vz::updater
