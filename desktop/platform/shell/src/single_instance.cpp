#include "vz/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "vz/core/hash.h"
#include "vz/core/log.h"
#include "vz/core/paths.h"

namespace vz::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDeleted = " (deleted)";
constexpr std::string_view kLockPrefix = "instance-";
constexpr std::string_view kLockSuffix = ".lock";

int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool pidfd_signal(int pidfd, int signal) { return syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0; }

// A pidfd becomes readable once its process has ended.
bool has_ended(int pidfd) {
  pollfd entry{pidfd, POLLIN, 0};
  return poll(&entry, 1, 0) > 0;
}

// A write lock on the whole file. POSIX record locks, not flock: the kernel tells who holds one.
struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

bool take_lock(int fd) {
  struct flock lock = whole_file(F_WRLCK);
  return fcntl(fd, F_SETLK, &lock) == 0;
}

// The process that holds the lock: 0 when nobody does (or it is out of sight, in another pid
// namespace), -1 when the question failed.
pid_t lock_holder(int fd) {
  struct flock lock = whole_file(F_WRLCK);
  if (fcntl(fd, F_GETLK, &lock) != 0) return -1;
  return lock.l_type == F_UNLCK ? 0 : lock.l_pid;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string host_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// An X display without its screen: "host:1.0" is "host:1", the one server whatever screen a copy
// draws on.
std::string without_screen(std::string display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) return display;
  const std::size_t dot = display.find('.', colon);
  if (dot == std::string::npos || dot + 1 == display.size()) return display;
  for (std::size_t i = dot + 1; i < display.size(); ++i) {
    if (display[i] < '0' || display[i] > '9') return display;
  }
  display.resize(dot);
  return display;
}

}  // namespace

std::string session_of_environment() {
  const std::string wayland = environment("WAYLAND_DISPLAY");
  const std::string x = without_screen(environment("DISPLAY"));
  if (wayland.empty() && x.empty()) return {};
  return "wayland=" + wayland + " x=" + x;
}

fs::path instance_lock_file(const fs::path& data, std::string_view host, std::string_view session) {
  std::string key(host);
  key += '\n';
  key += session;
  return data / (std::string(kLockPrefix) + vz::core::sha256_hex(key).substr(0, 16) + std::string(kLockSuffix));
}

bool is_instance_lock_file_name(std::string_view name) {
  return name.size() > kLockPrefix.size() + kLockSuffix.size() && name.starts_with(kLockPrefix) &&
         name.ends_with(kLockSuffix);
}

fs::path own_instance_lock_file() {
  auto data = vz::core::data_dir();
  if (!data) return {};
  return instance_lock_file(*data, host_name(), session_of_environment());
}

fs::path own_executable() {
  std::error_code error;
  std::string text = fs::read_symlink("/proc/self/exe", error).string();
  if (error) return {};
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return text;
}

StopResult stop_other_copies(const fs::path& lock_file, std::chrono::milliseconds wait,
                             std::chrono::milliseconds poll_every) {
  StopResult result;
  if (lock_file.empty()) return result;
  std::error_code ignored;
  fs::create_directories(lock_file.parent_path(), ignored);
  vz::core::UniqueFd fd(open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) {
    vz::core::log_line(vz::core::kAppLog, "can't open " + lock_file.string() + ": " +
                                              std::error_code(errno, std::generic_category()).message());
    return result;
  }

  // The holder, held by a pidfd opened while it still held the lock. A holder that lets go between
  // the two questions is asked again.
  vz::core::UniqueFd holder;
  pid_t holder_pid = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (take_lock(fd.get())) {
      result.lock = std::move(fd);
      return result;
    }
    const pid_t pid = lock_holder(fd.get());
    if (pid <= 0) continue;
    vz::core::UniqueFd pidfd(pidfd_open(pid));
    if (pidfd && lock_holder(fd.get()) == pid) {
      holder = std::move(pidfd);
      holder_pid = pid;
      break;
    }
  }
  if (!holder) {
    vz::core::log_line(vz::core::kAppLog, "another copy holds " + lock_file.string() + " out of reach");
    return result;
  }

  vz::core::log_line(vz::core::kAppLog, "1 other copy running, asking it to quit");
  pidfd_signal(holder.get(), SIGTERM);
  result.asked = 1;

  const auto start = std::chrono::steady_clock::now();
  bool taken = false;
  for (;;) {
    taken = take_lock(fd.get());
    if (taken || has_ended(holder.get()) || std::chrono::steady_clock::now() - start >= wait) break;
    std::this_thread::sleep_for(poll_every);  // resumes after a signal with the time left
  }
  if (!taken && !has_ended(holder.get())) {
    vz::core::log_line(vz::core::kAppLog, "it didn't quit, stopping it");
    pidfd_signal(holder.get(), SIGKILL);
    result.killed.push_back(holder_pid);
  }
  // An ended (or killed) holder's lock goes with its last descriptor, at once or within moments.
  for (int i = 0; !taken && i < 500; ++i) {
    taken = take_lock(fd.get());
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (taken) result.lock = std::move(fd);
  return result;
}

}  // namespace vz::shell
