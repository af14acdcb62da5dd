#pragma once
// Keeping a running program's memory and descriptors to itself.

namespace vz::core {

// Makes the calling process non-dumpable: other processes of the same account can no longer open
// its /proc files (its memory, its descriptors such as a ring's memfd before its seals) or trace
// it; only root can. It also leaves no core dump. Programs call it first thing in main, before
// they make anything worth keeping. False when the kernel refused.
[[nodiscard]] bool keep_process_private();

// While one lives, a process made private is dumpable again, so that a server of the account (the
// microphone broker, the camera) can read which program it runs, /proc/<pid>/exe, when it accepts
// the connection. Every descriptor of the process is open to the account meanwhile: open it only
// around a handshake, after what the handshake sends is sealed. Windows nest across threads: the
// process is private again when the last one ends. In a process that never called
// keep_process_private it changes nothing.
class PeerCheckWindow {
 public:
  PeerCheckWindow();
  ~PeerCheckWindow();
  PeerCheckWindow(const PeerCheckWindow&) = delete;
  PeerCheckWindow& operator=(const PeerCheckWindow&) = delete;
};

// The same as calls, for libraries that take plain function hooks.
void open_peer_check_window();
void close_peer_check_window();

}  // namespace vz::core
