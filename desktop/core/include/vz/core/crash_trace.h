#pragma once
// A crash leaves a line. A private process leaves no core dump, so without this a crash would leave
// nothing behind. Once installed, a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP,
// SIGSYS) writes one line to standard error, which is the log,
//
//   {prefix}crashed: SIGSEGV (address 0x0) in thread vz-track at /opt/vesmor/bin/vesmor+0x1a2b3
//
// and the same text, without the prefix, to the program's marker file, which the next start reads
// (take_last_crash) to say that the last run ended in a crash. "at" is the instruction the signal
// came from: the file mapped there and the offset into it (what addr2line takes), or the bare
// address outside any file. A signal sent by another process says so: "(sent by process 4242)".
// A process made private (core/private_process.h) still reads its own /proc/self/maps.
// The signal then ends the process as it would have: an action installed before (a sanitizer's)
// still runs, else the default one.
//
// The handler makes only async-signal-safe calls (write, open, read, close, mkdir, prctl,
// sigaction, raise) and allocates nothing: everything else it needs is prepared at installation. The
// installing thread gets an alternate signal stack, so a stack overflow there still leaves its line.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vz::core {

// The marker file of `program` ("vesmor", "vesmor-camera", ...) in the log folder; nothing when
// the folder can't be resolved.
[[nodiscard]] std::optional<std::filesystem::path> crash_marker_file(std::string_view program);

// Installs the handlers. `prefix` starts the line (at most 127 bytes are kept); `marker` may be
// empty (no marker is written). Nothing is made on disk before a crash: the handler makes the
// marker's folder when it is missing. Called once, early in main, on the main thread; a second
// call replaces the prefix and the marker.
void install_crash_trace(std::string_view prefix, const std::filesystem::path& marker);

// The line the last run left in `marker` when it crashed, with the file removed; nothing when
// there is no marker (the last run didn't crash, or it was taken already).
[[nodiscard]] std::optional<std::string> take_last_crash(const std::filesystem::path& marker);

// Both for a program, in the order a start wants them: takes the last run's line from the
// program's marker, then installs the handlers with that marker. When the last run crashed,
// returns what the caller logs once its log is open: "the last run ended in a crash: {line}".
[[nodiscard]] std::optional<std::string> start_crash_trace(std::string_view prefix, std::string_view program);

}  // namespace vz::core
