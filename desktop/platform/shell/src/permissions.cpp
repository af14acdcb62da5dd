#include "vz/shell/permissions.h"

#include <algorithm>

namespace vz::shell {

PermissionAuthority::PermissionAuthority(Manifests manifests, std::span<const ShellCommand> extra)
    : manifests_(std::move(manifests)) {
  for (const auto& [facility, manifest] : manifests_) {
    for (const std::string& command : manifest.commands) {
      const bool granted = std::ranges::find(manifest.read_only, command) != manifest.read_only.end() ||
                           std::ranges::find(extra, ShellCommand{facility, command}) != extra.end();
      allowances_[ShellCommand{facility, command}] = granted ? Allowance::kAllowed : Allowance::kRefused;
    }
  }
}

std::expected<void, std::string> PermissionAuthority::check(std::string_view facility, std::string_view command) const {
  const auto found = allowances_.find(ShellCommand{std::string(facility), std::string(command)});
  if (found != allowances_.end() && found->second == Allowance::kAllowed) return {};
  return std::unexpected("Command " + std::string(facility) + "." + std::string(command) + " not allowed");
}

}  // namespace vz::shell
