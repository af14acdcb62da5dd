#pragma once
// Restarting the program: a small shell waits until this process is gone and then starts the
// executable again, so the new copy never meets the old one.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vz::shell {

// The waiting shell's argument list. The executable and `args` (what the new copy is started
// with) reach the script as $0 and $@, never inside its text, so no character of them can change
// what the script does.
std::vector<std::string> relaunch_argv(pid_t pid, const std::filesystem::path& executable,
                                       const std::vector<std::string>& args, const std::string& shell = "/bin/sh");

// Starts the waiting shell for `pid` and lets it run on after this process ends (through the
// core spawn helper: empty signal mask, default dispositions, no inherited descriptors). The
// error is the system's text.
[[nodiscard]] std::expected<void, std::string> start_relaunch_waiter(pid_t pid, const std::filesystem::path& executable,
                                                                     const std::vector<std::string>& args,
                                                                     const std::string& shell = "/bin/sh");

// Replaces this process with a new run of `executable` and `args` (the shell's own restart):
// signals are unblocked and reset first. Returns only when exec failed, with the system's text.
std::string exec_self(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace vz::shell

namespace vz::shell {

// Starts the waiting shell and then asks the event loop to end with 0 (`exit`); when the shell
// can't start, writes "Vesmor: relaunching: {error}" and uses `restart` instead.
void relaunch_or_restart(pid_t pid, const std::filesystem::path& executable, const std::vector<std::string>& args,
                         const std::string& shell, const std::function<void(int)>& exit,
                         const std::function<void()>& restart);

}  // namespace vz::shell
