#pragma once
// One running copy per data folder and session: each copy holds a write lock on a file named after
// its session in its data folder for as long as it runs. A starting copy asks the holder to quit,
// kills it when it hasn't within the wait, and then holds the lock itself. Copies with another
// data folder (another home) or in another session (another seat, a remote session) run side by
// side. The lock names its holder (the kernel's record of it), so nothing needs to read another
// process's /proc files, which a non-dumpable process keeps from its own account.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vz/core/unique_fd.h"

namespace vz::shell {

// The session a copy belongs to, from its environment: the Wayland and X displays it draws on
// (the same for every copy started in one graphical session, different on another seat or a
// remote session). An X display's screen number is left out: ":1.0" is the session of ":1".
// Empty for a copy without a display.
std::string session_of_environment();

// The lock file of `session` on `host` in the data folder `data`. The host is part of the name,
// so two machines sharing one home over the network don't meet in one file.
std::filesystem::path instance_lock_file(const std::filesystem::path& data, std::string_view host,
                                         std::string_view session);

// Whether `name` is the name of a lock file above. The lock files belong to the copies running on
// the data folder, not to the account whose files it holds: whatever moves an account's files
// leaves them where they are.
bool is_instance_lock_file_name(std::string_view name);

// The lock file of this process: its data folder, host name and session. Empty when the data
// folder can't be resolved.
std::filesystem::path own_instance_lock_file();

struct StopResult {
  std::size_t asked = 0;      // copies sent SIGTERM (0 or 1: only one copy holds the lock)
  std::vector<pid_t> killed;  // the copy still running after the wait, sent SIGKILL
  vz::core::UniqueFd lock;    // open while this process holds the lock; closing it lets go
};

// Takes the lock at `lock_file` (creating the file and its folder). When another process holds
// it: sends it SIGTERM, polls every `poll` until it has let go or `wait` has passed, then sends
// SIGKILL and waits for the lock. The holder is signalled only through a pidfd opened while it
// still held the lock, so a pid reused meanwhile is never signalled. The lock is held while the
// answer's `lock` stays open (an empty one when the file couldn't be opened). Writes the start's lines ("Vesmor: {n}
// other copy running, asking it to quit", "Vesmor: it didn't quit, stopping it").
StopResult stop_other_copies(const std::filesystem::path& lock_file,
                             std::chrono::milliseconds wait = std::chrono::seconds(10),
                             std::chrono::milliseconds poll = std::chrono::milliseconds(100));

// The running executable (/proc/self/exe).
std::filesystem::path own_executable();

}  // namespace vz::shell
