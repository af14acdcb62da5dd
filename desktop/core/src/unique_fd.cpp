#include "vz/core/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace vz::core {

void UniqueFd::reset(int fd) noexcept {
  const int old = fd_;
  fd_ = fd;
  // A close interrupted by a signal has still freed the descriptor on Linux: never retry it.
  if (old >= 0 && old != fd) (void)::close(old);
}

std::expected<void, std::error_code> UniqueFd::close() noexcept {
  const int fd = release();
  if (fd < 0) return {};
  if (::close(fd) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

}  // namespace vz::core
