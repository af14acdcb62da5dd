#include "vz/core/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <functional>
#include <mutex>
#include <string>

#include "vz/core/unique_fd.h"

namespace vz::core {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Writers whose temporary names hash alike share a lock. A collision only serialises two
// unrelated writes; it never lets two writers share one temporary file.
std::mutex& temp_path_lock(const std::filesystem::path& temp) {
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string>{}(temp.native()) % locks.size()];
}

// Closes the descriptor (when open) and removes the temporary file of a failed write.
std::unexpected<std::error_code> abandon(UniqueFd& fd, const std::filesystem::path& temp, std::error_code error) {
  fd.reset();
  ::unlink(temp.c_str());
  return std::unexpected(error);
}

}  // namespace

std::filesystem::path atomic_temp_path(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp.replace_extension("tmp" + std::to_string(::getpid()));
  return temp;
}

std::expected<void, std::error_code> write_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode,
                                                  bool full_sync) {
  (void)full_sync;  // fsync on Linux already reaches the drive
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return std::unexpected(error);
  }

  const std::filesystem::path temp = atomic_temp_path(path);
  std::lock_guard lock(temp_path_lock(temp));

  UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!file) return abandon(file, temp, last_error());
  const int fd = file.get();
  while (::fchmod(fd, mode) != 0) {
    if (errno != EINTR) return abandon(file, temp, last_error());
  }

  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t chunk = std::min<std::size_t>(data.size() - done, INT_MAX);
    const ssize_t written = ::write(fd, data.data() + done, chunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      return abandon(file, temp, last_error());
    }
    if (written == 0) return abandon(file, temp, std::make_error_code(std::errc::io_error));
    done += static_cast<std::size_t>(written);
  }

  while (::fsync(fd) != 0) {
    if (errno != EINTR) return abandon(file, temp, last_error());
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon(file, temp, last_error());
  file.reset();
  // The new content is in place; a failed folder flush only weakens what a power cut keeps.
  (void)sync_dir(parent.empty() ? std::filesystem::path(".") : parent);
  return {};
}

namespace {

std::expected<void, std::error_code> sync_opened(const std::filesystem::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  int result;
  while ((result = ::fsync(fd.get())) != 0 && errno == EINTR) {
  }
  const std::error_code error = result == 0 ? std::error_code() : last_error();
  fd.reset();
  if (error) return std::unexpected(error);
  return {};
}

}  // namespace

std::expected<void, std::error_code> sync_dir(const std::filesystem::path& folder) {
  return sync_opened(folder, O_RDONLY | O_DIRECTORY);
}

std::expected<void, std::error_code> sync_file(const std::filesystem::path& file) {
  return sync_opened(file, O_RDONLY);
}

}  // namespace vz::core
