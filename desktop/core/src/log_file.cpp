#include "vz/core/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "vz/core/unique_fd.h"

namespace vz::core {
namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Moves an oversized log aside. Failures are ignored: the run then appends to the old file.
void rotate_if_large(const std::filesystem::path& log, const std::filesystem::path& old_log) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(log, error);
  if (error || size <= kLogRotateBytes) return;
  std::filesystem::rename(log, old_log, error);
}

}  // namespace

std::string format_rfc3339_local(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto whole = floor<seconds>(time);
  const auto nanos = duration_cast<nanoseconds>(time - whole).count();
  const std::time_t seconds_since_epoch = system_clock::to_time_t(whole);
  std::tm local{};
  localtime_r(&seconds_since_epoch, &local);

  char text[64];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out(text, length);
  if (nanos != 0) {
    char fraction[32];
    if (nanos % 1'000'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1'000));
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
    }
    out += fraction;
  }
  const long offset_minutes = local.tm_gmtoff / 60;
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char offset[32];
  std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return out + offset;
}

std::string log_start_line(std::string_view version, std::chrono::system_clock::time_point now) {
  return "--- Vesmor " + std::string(version) + " started " + format_rfc3339_local(now);
}

std::expected<void, LogFileError> redirect_to_log_file(const std::filesystem::path& folder, std::string_view version,
                                                       int target_fd) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return std::unexpected(LogFileError{"couldn't create the log folder " + folder.string() + ": " + error.message()});
  }
  const std::filesystem::path log = folder / kLogFileName;
  rotate_if_large(log, folder / kOldLogFileName);

  // Only the user may read it: lines can carry account details.
  UniqueFd file(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!file) {
    return std::unexpected(LogFileError{"couldn't open " + log.string() + ": " + errno_text(errno)});
  }
  const int fd = file.get();
  int moved;
  if (fd == target_fd) {
    // target_fd was closed, so the open reused it: keep it, but let children inherit it.
    moved = ::fcntl(fd, F_SETFD, 0);
  } else {
    do {
      moved = ::dup2(fd, target_fd);
    } while (moved < 0 && errno == EINTR);
  }
  const int dup_error = errno;
  if (moved >= 0) write_all(target_fd, log_start_line(version, std::chrono::system_clock::now()) + "\n");
  if (fd == target_fd && moved >= 0) (void)file.release();  // target_fd keeps the file open
  file.reset();
  if (moved < 0) {
    return std::unexpected(LogFileError{"couldn't put " + log.string() + " on descriptor " + std::to_string(target_fd) +
                                        ": " + errno_text(dup_error)});
  }
  return {};
}

std::expected<bool, LogFileError> redirect_stderr_to_log_file(const std::filesystem::path& folder,
                                                              std::string_view version) {
  if (::isatty(STDERR_FILENO) == 1) return false;
  auto redirected = redirect_to_log_file(folder, version, STDERR_FILENO);
  if (!redirected) return std::unexpected(redirected.error());
  return true;
}

}  // namespace vz::core
