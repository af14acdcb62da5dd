#pragma once
// The per-user install the updater can replace:
//   $XDG_DATA_HOME/vesmor/app/<version>/{bin/vesmor, lib, share/vesmor}
//   $XDG_DATA_HOME/vesmor/app/current -> <version>          (a relative link)
//   ~/.local/bin/vesmor -> .../app/current/bin/vesmor
// A copy that runs from elsewhere (a build tree, a system prefix) has no layout.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "vz/core/peer.h"

namespace vz::updater {

struct InstallLayout {
  std::filesystem::path root;  // the folder holding the version folders and `current`
  std::string version;         // the folder the running executable is in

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

// Whether `executable` (resolved, as /proc/<pid>/exe gives it) is the app `allowed` names: `allowed`
// itself, or, when `allowed` resolves to <root>/app/<version>/bin/vesmor of an install (directly or
// through `current`), bin/vesmor of any version folder of that same install. An update moves the
// app to a new version folder; a peer that lets only the app in keeps letting it in.
bool is_installed_app(const std::filesystem::path& executable, const std::filesystem::path& allowed);

// Whether process `pid` runs the app `allowed` names, by the rule above (any doubt is a no).
bool process_runs_installed_app(pid_t pid, const std::filesystem::path& allowed);

// Whether `executable` (resolved) is the connect helper (core/server_connect.h) installed beside
// the app `allowed` names: the helper's name in the folder of `allowed`, or of any version folder
// of the same install.
bool is_installed_connect_helper(const std::filesystem::path& executable, const std::filesystem::path& allowed);

// A peer as a server saw it when it accepted the connection: the connecting process and the
// program it ran then (none when that couldn't be read). A peer running a program named as the
// connect helper also has the process that started it, which the helper hands the connection to.
struct PeerAtAccept {
  pid_t pid = 0;
  std::optional<std::filesystem::path> program;
  std::optional<core::HeldProcess> starter;
};
PeerAtAccept peer_at_accept(pid_t pid);

// Whether a request that process `sender` sent on a connection accepted from `peer` comes from the
// app `allowed` names:
// - the peer ran the app when its connection was accepted, the sender runs it now, and a sender
//   that is the peer itself still runs the very program it ran then. A process that connects as
//   one program and execs the app before its request is handled is refused. A sender that is the
//   peer and has made itself private since (its program can't be read any more) counts as still
//   running it.
// - or the peer ran the connect helper installed beside the app, and the sender is the process
//   that started the helper, still running. The app keeps itself private, so nobody reads its
//   program; what a starter of the helper gets is what any program of the account gets by starting
//   the installed app itself.
bool request_from_installed_app(const PeerAtAccept& peer, pid_t sender, const std::filesystem::path& allowed);

}  // namespace vz::updater
