#include "vz/core/paths.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "vz/core/version.h"

namespace vz::core {
namespace fs = std::filesystem;

namespace {

// An environment variable that names an absolute folder, or nothing.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return fs::path(value);
}

// $<xdg_var>/<below> when the variable is usable, else $HOME/<fallback>/<below>.
std::expected<fs::path, PathError> xdg_base(const char* xdg_var, const char* fallback, const fs::path& below) {
  if (auto dir = absolute_env(xdg_var)) return *dir / below;
  if (auto home = absolute_env("HOME")) return *home / fallback / below;
  return std::unexpected(PathError{std::string("neither ") + xdg_var + " nor HOME names an absolute folder"});
}

}  // namespace

std::expected<fs::path, PathError> data_dir() { return xdg_base("XDG_DATA_HOME", ".local/share", kBundleId); }

std::expected<fs::path, PathError> cache_dir() { return xdg_base("XDG_CACHE_HOME", ".cache", kBundleId); }

std::expected<fs::path, PathError> log_dir() { return xdg_base("XDG_STATE_HOME", ".local/state", "vesmor"); }

std::expected<fs::path, PathError> log_file() {
  return xdg_base("XDG_STATE_HOME", ".local/state", "vesmor/vesmor.log");
}

std::expected<fs::path, PathError> config_home() { return xdg_base("XDG_CONFIG_HOME", ".config", ""); }

std::expected<fs::path, PathError> installed_mic_driver_dir() {
  return xdg_base("XDG_DATA_HOME", ".local/share", "vesmor/VesmorMicrophone.driver");
}

std::expected<fs::path, PathError> runtime_dir() {
  if (auto dir = absolute_env("XDG_RUNTIME_DIR")) return *dir;
  return std::unexpected(PathError{"XDG_RUNTIME_DIR does not name an absolute folder"});
}

std::expected<fs::path, PathError> running_executable() {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::unexpected(PathError{"cannot find the running executable: " + error.message()});
  }
  return executable;
}

std::expected<fs::path, PathError> resource_dir() {
  auto executable = running_executable();
  if (!executable) return std::unexpected(executable.error());
  return resource_dir_for(*executable);
}

std::expected<fs::path, PathError> resource_dir_for(const fs::path& executable) {
  std::error_code error;
  // Installed: <prefix>/bin/vesmor next to <prefix>/share/vesmor.
  fs::path installed = (executable.parent_path() / "../share/vesmor").lexically_normal();
  if (fs::is_directory(installed, error)) return installed;

  // Development: any executable built in this build tree uses the tree's share/vesmor, where
  // the build puts the generated models and the other resources.
  const fs::path build_tree = fs::weakly_canonical(VZ_BUILD_TREE, error);
  fs::path in_build = build_tree / "share/vesmor";
  if (!build_tree.empty() && is_inside(executable.lexically_normal(), build_tree) &&
      fs::is_directory(in_build, error)) {
    return in_build;
  }
  return std::unexpected(PathError{"no resource folder at " + installed.string()});
}

std::expected<fs::path, PathError> child_path(const fs::path& folder, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    // Show the refused name in quotes but never its raw bytes beyond printable ASCII.
    std::string shown;
    for (char c : name.substr(0, 64)) {
      shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return std::unexpected(PathError{"refused file name \"" + shown + "\" in " + folder.string()});
  }
  return folder / fs::path(std::string(name));
}

bool is_inside(const fs::path& path, const fs::path& folder) {
  const fs::path p = path.lexically_normal();
  const fs::path f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // the empty last element of "a/b/"
    if (pi == p.end() || *pi != *fi) return false;
  }
  return pi != p.end() && !pi->empty();
}

bool is_lexically_normal(std::string_view path) {
  if (path.empty() || path.back() == '/') return false;
  // Every part between slashes (after a leading root "/") must be a plain name.
  std::size_t from = path.front() == '/' ? 1 : 0;
  while (from <= path.size()) {
    const std::size_t end = std::min(path.find('/', from), path.size());
    const std::string_view part = path.substr(from, end - from);
    if (part.empty() || part == "." || part == "..") return false;
    from = end + 1;
  }
  return true;
}

}  // namespace vz::core
