#include "vz/shell/single_instance.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "vz/core/log.h"
#include "vz/core/unique_fd.h"
#include "vz/updater/install_layout.h"

namespace vz::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDeleted = " (deleted)";

// The executable a process runs, as the kernel names it, without the " (deleted)" mark.
std::optional<fs::path> exe_of(const fs::path& proc_entry) {
  std::error_code error;
  fs::path target = fs::read_symlink(proc_entry / "exe", error);
  if (error) return std::nullopt;
  std::string text = target.string();
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return fs::path(text);
}

int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool pidfd_signal(int pidfd, int signal) { return syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0; }

// A pidfd becomes readable once its process has ended.
bool has_ended(int pidfd) {
  pollfd entry{pidfd, POLLIN, 0};
  return poll(&entry, 1, 0) > 0;
}

}  // namespace

bool same_program(const fs::path& seen, const fs::path& ours) {
  if (seen == ours) return true;
  auto seen_layout = vz::updater::InstallLayout::detect(seen);
  auto our_layout = vz::updater::InstallLayout::detect(ours);
  return seen_layout && our_layout && seen_layout->root == our_layout->root;
}

fs::path own_executable() {
  auto exe = exe_of("/proc/self");
  return exe ? *exe : fs::path();
}

std::vector<pid_t> find_other_copies(const fs::path& executable, uid_t uid, pid_t self, const fs::path& proc) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (fs::directory_iterator it(proc, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    pid_t pid = 0;
    auto [rest, code] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (code != std::errc() || rest != name.data() + name.size() || pid <= 0 || pid == self) continue;
    struct stat info {};
    if (stat(it->path().c_str(), &info) != 0 || info.st_uid != uid) continue;
    auto exe = exe_of(it->path());
    if (exe && same_program(*exe, executable)) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

StopResult stop_other_copies(const fs::path& executable, std::chrono::milliseconds wait,
                             std::chrono::milliseconds poll_every) {
  StopResult result;
  struct Copy {
    pid_t pid;
    vz::core::UniqueFd pidfd;
  };
  std::vector<Copy> copies;
  for (pid_t pid : find_other_copies(executable, geteuid(), getpid())) {
    vz::core::UniqueFd pidfd(pidfd_open(pid));
    if (!pidfd) continue;  // gone meanwhile
    // The pid may have been reused between the scan and the open: check what the pidfd holds.
    auto exe = exe_of("/proc/" + std::to_string(pid));
    if (!exe || !same_program(*exe, executable)) continue;
    copies.push_back({pid, std::move(pidfd)});
  }
  if (copies.empty()) return result;

  vz::core::log_line(vz::core::kAppLog, std::to_string(copies.size()) + " other copy running, asking it to quit");
  for (const Copy& copy : copies) pidfd_signal(copy.pidfd.get(), SIGTERM);
  result.asked = copies.size();

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const bool all_gone =
        std::all_of(copies.begin(), copies.end(), [](const Copy& c) { return has_ended(c.pidfd.get()); });
    if (all_gone || std::chrono::steady_clock::now() - start >= wait) break;
    std::this_thread::sleep_for(poll_every);  // resumes after a signal with the time left
  }
  for (const Copy& copy : copies) {
    if (!has_ended(copy.pidfd.get())) {
      vz::core::log_line(vz::core::kAppLog, "it didn't quit, stopping it");
      pidfd_signal(copy.pidfd.get(), SIGKILL);
      result.killed.push_back(copy.pid);
    }
  }
  return result;
}

}  // namespace vz::shell
