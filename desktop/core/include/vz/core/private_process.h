#pragma once
// Keeping a running program's memory and descriptors to itself.
//
// A private process is never opened up again: a server of the account that must know which
// program connects to it checks the connect helper instead (server_connect.h). What stays out of
// reach is a process's own start: from its exec until its program makes it private, a program of
// the account may open its /proc files. A main file includes private_from_start.h to make that
// moment as short as the platform allows, and keep_process_private refuses a process that a
// program other than its starter attached to meanwhile.

namespace vz::core {

// Makes the calling process non-dumpable: other processes of the same account can no longer open
// its /proc files (its memory, its descriptors such as a ring's memfd before its seals) or trace
// it; only root can. It also leaves no core dump. Programs call it first thing in main, before
// they make anything worth keeping. False when the kernel refused, or when a program other than
// the one that started this process traces it (it attached before the process was private).
[[nodiscard]] bool keep_process_private();

// Whether this process keeps its /proc files from the account (it is not dumpable).
[[nodiscard]] bool process_is_kept_private();

}  // namespace vz::core
