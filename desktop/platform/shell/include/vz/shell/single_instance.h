#pragma once
// One running copy: a starting copy asks every older copy of the same program (same user, same
// executable file) to quit, and kills it when it hasn't within the wait.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace vz::shell {

// Whether a process running `seen` is a copy of the program at `ours`: the same file, or the
// program of another version folder of the same per-user install (an updated copy still meets
// the old one).
bool same_program(const std::filesystem::path& seen, const std::filesystem::path& ours);

// Processes of `uid` other than `self` whose executable is `executable` (an executable replaced
// on disk since it started, shown as "<path> (deleted)", still counts), in pid order. `proc` is
// the proc file system's root.
std::vector<pid_t> find_other_copies(const std::filesystem::path& executable, uid_t uid, pid_t self,
                                     const std::filesystem::path& proc = "/proc");

struct StopResult {
  std::size_t asked = 0;      // copies sent SIGTERM
  std::vector<pid_t> killed;  // those still alive after the wait, sent SIGKILL
};

// Sends SIGTERM to every other copy, polls every `poll` until all are gone or `wait` has passed
// since the signals, then sends SIGKILL to those left. Each copy is held by a pidfd opened
// before its executable is checked once more, and signalled only through it, so a pid reused
// meanwhile by another program is never signalled. Writes the start's lines ("Vesmor: {n} other
// copy running, asking it to quit", "Vesmor: it didn't quit, stopping it").
StopResult stop_other_copies(const std::filesystem::path& executable,
                             std::chrono::milliseconds wait = std::chrono::seconds(10),
                             std::chrono::milliseconds poll = std::chrono::milliseconds(100));

// The running executable (/proc/self/exe).
std::filesystem::path own_executable();

}  // namespace vz::shell
