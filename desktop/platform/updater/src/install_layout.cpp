#include "vz/updater/install_layout.h"

#include "vz/core/peer.h"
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

bool is_installed_app(const std::filesystem::path& executable, const std::filesystem::path& allowed) {
  // Only a resolved path: absolute, with no "." or ".." to walk out of a version folder.
  if (allowed.empty() || !executable.is_absolute() || executable.lexically_normal() != executable) return false;
  std::error_code ec;
  const std::filesystem::path want = std::filesystem::weakly_canonical(allowed, ec);
  if (ec) return false;
  if (executable.native() == want.native()) return true;
  const auto allowed_layout = InstallLayout::detect(want);
  if (!allowed_layout || allowed_layout->root.filename() != "app") return false;
  const auto layout = InstallLayout::detect(executable);
  return layout && layout->root == allowed_layout->root;
}

bool process_runs_installed_app(pid_t pid, const std::filesystem::path& allowed) {
  return core::process_runs_program(
      pid, [&](const std::filesystem::path& executable) { return is_installed_app(executable, allowed); });
}

bool is_installed_connect_helper(const std::filesystem::path& executable, const std::filesystem::path& allowed) {
  if (executable.filename() != core::kConnectHelperName) return false;
  std::error_code ec;
  const std::filesystem::path want = std::filesystem::weakly_canonical(allowed, ec);
  if (ec || want.filename().empty()) return false;
  // The app beside the helper need not exist for the question: only the paths are compared.
  return is_installed_app(executable.parent_path() / want.filename(), allowed);
}

PeerAtAccept peer_at_accept(pid_t pid) {
  PeerAtAccept peer{pid, core::program_of_process(pid), std::nullopt};
  if (peer.program && peer.program->filename() == core::kConnectHelperName) peer.starter = core::parent_of_process(pid);
  return peer;
}

bool request_from_installed_app(const PeerAtAccept& peer, pid_t sender, const std::filesystem::path& allowed) {
  if (peer.program && is_installed_connect_helper(*peer.program, allowed)) {
    return peer.starter && sender == peer.starter->pid && !peer.starter->has_ended();
  }
  if (!peer.program || !is_installed_app(*peer.program, allowed)) return false;
  const std::optional<std::filesystem::path> now = core::program_of_process(sender);
  // A process seen running the app that has made itself private since can't have run another
  // program meanwhile: a new program starts dumpable, so its link would read.
  if (!now) return sender == peer.pid && core::process_is_private(sender);
  if (!is_installed_app(*now, allowed)) return false;
  return sender != peer.pid || *now == *peer.program;
}

}  // namespace vz::updater
