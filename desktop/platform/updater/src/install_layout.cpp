#include "vz/updater/install_layout.h"

#include "vz/updater/semver.h"

namespace vz::updater {

std::optional<InstallLayout> InstallLayout::detect(const std::filesystem::path& executable) {
  const std::filesystem::path bin = executable.parent_path();
  if (executable.filename() != "vesmor" || bin.filename() != "bin") return std::nullopt;
  const std::filesystem::path version = bin.parent_path();
  const std::string name = version.filename().string();
  if (!parse_semver(name)) return std::nullopt;
  const std::filesystem::path root = version.parent_path();
  std::error_code ec;
  if (!std::filesystem::is_symlink(root / "current", ec)) return std::nullopt;
  return InstallLayout{root, name};
}

std::filesystem::path launch_path(const std::filesystem::path& executable) {
  if (auto layout = InstallLayout::detect(executable)) return layout->launch_path();
  return executable;
}

}  // namespace vz::updater
