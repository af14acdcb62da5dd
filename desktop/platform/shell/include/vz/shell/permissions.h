#pragma once
// What the page may ask of the shell itself, beside the app's own commands (which are not subject
// to this). Each facility of the shell (the built-in ones and the added launch-at-login and
// self-updater) has a manifest of its commands; the authority resolves, once, which of them the
// page is granted: each built-in facility's read-only set plus the window drag. Everything else,
// including every launch-at-login and updater command, is refused with a text naming the command.
// Built with the application context; read-only afterwards, so any thread may check.
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vz::shell {

struct PermissionManifest {
  std::vector<std::string> commands;   // every command of the facility
  std::vector<std::string> read_only;  // the part granted by default (built-in facilities only)
};

enum class Allowance { kAllowed, kRefused };

// A command of one facility: {"window", "start_drag"}.
struct ShellCommand {
  std::string facility;
  std::string command;
  auto operator<=>(const ShellCommand&) const = default;
};

class PermissionAuthority {
 public:
  using Manifests = std::map<std::string, PermissionManifest, std::less<>>;
  using Allowances = std::map<ShellCommand, Allowance>;

  PermissionAuthority() = default;
  // Grants every read-only command of `manifests` and the commands of `extra`; refuses the rest.
  PermissionAuthority(Manifests manifests, std::span<const ShellCommand> extra);

  // Nothing when the page may call `command` of `facility`; otherwise
  // "Command {facility}.{command} not allowed" (unknown facilities and commands included).
  [[nodiscard]] std::expected<void, std::string> check(std::string_view facility, std::string_view command) const;

  const Manifests& manifests() const { return manifests_; }
  const Allowances& allowances() const { return allowances_; }

 private:
  Manifests manifests_;
  Allowances allowances_;
};

// The one shell command the page uses: moving the window by a drag region.
inline constexpr std::string_view kDragFacility = "window";
inline constexpr std::string_view kDragCommand = "start_drag";

}  // namespace vz::shell
