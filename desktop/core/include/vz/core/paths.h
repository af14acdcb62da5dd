#pragma once
// Where Vesmor keeps its files: the one place that maps our folders onto the XDG base directories.
//
//   data        $XDG_DATA_HOME/com.vesmor.desktop     (default $HOME/.local/share/com.vesmor.desktop)
//   cache       $XDG_CACHE_HOME/com.vesmor.desktop    (default $HOME/.cache/com.vesmor.desktop)
//   log         $XDG_STATE_HOME/vesmor/vesmor.log     (default $HOME/.local/state/vesmor/vesmor.log)
//   config home $XDG_CONFIG_HOME                      (default $HOME/.config; the autostart entry)
//   mic driver  $XDG_DATA_HOME/vesmor/VesmorMicrophone.driver  (the installed virtual microphone)
//   runtime     $XDG_RUNTIME_DIR                      (no default)
//   resources   <prefix>/share/vesmor beside the installed executable, or the build tree's
//               share/vesmor for an executable that runs from the build tree
//
// Every function reads the environment when it is called, so tests can point HOME and the XDG
// variables at temporary folders. An XDG variable that is unset, empty or not an absolute path is
// ignored, as the XDG base directory rules say. Nothing here creates a folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vz::core {

struct PathError {
  std::string detail;  // what could not be resolved and why, for the log
};

[[nodiscard]] std::expected<std::filesystem::path, PathError> data_dir();
[[nodiscard]] std::expected<std::filesystem::path, PathError> cache_dir();
[[nodiscard]] std::expected<std::filesystem::path, PathError> log_dir();
[[nodiscard]] std::expected<std::filesystem::path, PathError> log_file();  // log_dir() / "vesmor.log"
[[nodiscard]] std::expected<std::filesystem::path, PathError> config_home();
// Where the program installs its virtual microphone (the bundle it carries, copied per user).
[[nodiscard]] std::expected<std::filesystem::path, PathError> installed_mic_driver_dir();
[[nodiscard]] std::expected<std::filesystem::path, PathError> runtime_dir();

// The running executable (/proc/self/exe).
[[nodiscard]] std::expected<std::filesystem::path, PathError> running_executable();

// The folder of the models and sounds that come with the program, found from the running
// executable. Fails when the folder does not exist.
[[nodiscard]] std::expected<std::filesystem::path, PathError> resource_dir();
// The same rule for a given executable path.
[[nodiscard]] std::expected<std::filesystem::path, PathError> resource_dir_for(const std::filesystem::path& executable);

// folder / name, for a name that comes from outside (a page argument, a service answer, a file
// on disk). Refuses every name that is not exactly one entry inside the folder: empty, ".", "..",
// or containing "/" or a NUL byte.
[[nodiscard]] std::expected<std::filesystem::path, PathError> child_path(const std::filesystem::path& folder,
                                                                         std::string_view name);

// Whether `path` names something strictly inside `folder`, both taken lexically normalised (so
// ".." that climbs out counts as outside); the file system is not asked.
[[nodiscard]] bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Whether a path's text is certainly its own lexical normal form (so normalising it may be
// skipped): not empty, and no empty, "." or ".." part, nor a "/" at its end.
[[nodiscard]] bool is_lexically_normal(std::string_view path);

}  // namespace vz::core
