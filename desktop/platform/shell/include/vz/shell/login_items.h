#pragma once
// Starting at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/com.vesmor.desktop.desktop, whose Exec line starts the executable
// with "--hidden".
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vz::shell {

// One argument of a Desktop Entry Exec line: in double quotes, with ", `, $ and \ escaped and %
// doubled, then written as a string value (each \ escaped again, control characters as \n, \t,
// \r), so a path with spaces or shell characters stays one argument and runs no field code.
std::string desktop_exec_argument(std::string_view argument);

// The whole entry for `executable`.
std::string autostart_entry(const std::filesystem::path& executable);

class XdgLoginItems {
 public:
  // `executable` is what the entry starts; the folder comes from config_home() at each call.
  explicit XdgLoginItems(std::filesystem::path executable);

  [[nodiscard]] std::expected<void, std::string> register_app();
  [[nodiscard]] std::expected<void, std::string> unregister_app();
  // True when the entry exists.
  [[nodiscard]] std::expected<bool, std::string> is_registered();

  // Where the entry lives now.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> entry_path() const;

 private:
  std::filesystem::path executable_;
};

}  // namespace vz::shell
