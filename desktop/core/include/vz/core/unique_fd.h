#pragma once
// UniqueFd: the one owner of a file descriptor. It closes the descriptor exactly once, when it is
// destroyed, reset or assigned another one, unless release() gave it away first. Move-only, like
// std::unique_ptr; one owner at a time, so it needs no lock of its own.
//
// A caller that must know whether the last close worked (data written to the file, say) calls
// close(), which reports the system's error; the destructor can only ignore it.
//
// Header-only and free of exceptions, so that code loaded into other programs (the microphone's
// sound-library module) can use it without the rest of the core.
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <system_error>

namespace vz::core {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  // The descriptor, still owned here; -1 when there is none.
  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the descriptor up without closing it; this owner is empty afterwards.
  [[nodiscard]] int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Closes the descriptor held (if any) and takes `fd` instead.
  void reset(int fd = -1) noexcept {
    const int old = fd_;
    fd_ = fd;
    // A close interrupted by a signal has still freed the descriptor on Linux: never retry it.
    if (old >= 0 && old != fd) (void)::close(old);
  }

  // Closes the descriptor now and reports the system's error, EINTR included (the caller decides
  // whether an interrupted close counts). The descriptor is gone either way: Linux frees it even
  // when close fails, so it is never closed twice. Nothing held: success.
  [[nodiscard]] std::expected<void, std::error_code> close() noexcept {
    const int fd = release();
    if (fd < 0) return {};
    if (::close(fd) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return {};
  }

 private:
  int fd_ = -1;
};

}  // namespace vz::core
