#include "vz/shell/login_items.h"

#include <system_error>

#include "vz/core/files.h"
#include "vz/core/paths.h"

namespace vz::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kEntryName = "com.vesmor.desktop.desktop";

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
  // Quoting rule of the Exec key first...
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // ...then the escapes of a string value, which the reader undoes before unquoting.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string autostart_entry(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vesmor\n"
         "Exec=" +
         desktop_exec_argument(executable.string()) +
         " --hidden\n"
         "X-GNOME-Autostart-enabled=true\n";
}

XdgLoginItems::XdgLoginItems(fs::path executable) : executable_(std::move(executable)) {}

std::expected<fs::path, std::string> XdgLoginItems::entry_path() const {
  auto home = vz::core::config_home();
  if (!home) return std::unexpected(home.error().detail);
  return *home / "autostart" / kEntryName;
}

std::expected<void, std::string> XdgLoginItems::register_app() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  fs::create_directories(path->parent_path(), error);
  if (error) return std::unexpected(path->parent_path().string() + ": " + error.message());
  auto written = vz::core::write_json_atomic(path->parent_path(), kEntryName, autostart_entry(executable_));
  if (!written) return std::unexpected(path->string() + ": " + written.error().message());
  return {};
}

std::expected<void, std::string> XdgLoginItems::unregister_app() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  fs::remove(*path, error);
  if (error) return std::unexpected(path->string() + ": " + error.message());
  return {};
}

std::expected<bool, std::string> XdgLoginItems::is_registered() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  const bool exists = fs::is_regular_file(*path, error);
  if (error && error != std::errc::no_such_file_or_directory)
    return std::unexpected(path->string() + ": " + error.message());
  return exists;
}

}  // namespace vz::shell
