#include "vz/core/part_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vz/core/atomic_write.h"

namespace vz::core {

namespace {

std::string failure(std::string_view doing, const std::filesystem::path& path) {
  return fmt::format("{} {}: {}", doing, path.native(), std::strerror(errno));
}

}  // namespace

PartFile::PartFile(const std::filesystem::path& target) {
  std::string pattern = target.native() + ".part-XXXXXX";
  fd_.reset(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd_) path_ = pattern;
}

PartFile::~PartFile() {
  fd_.reset();
  if (!path_.empty() && !kept_) ::unlink(path_.c_str());
}

std::expected<void, Error> PartFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(failure("can't write", path_));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, Error> PartFile::keep_as(const std::filesystem::path& target) {
  if (::fsync(fd_.get()) != 0) return fail(failure("can't flush", path_));
  if (!fd_.close()) return fail(failure("can't write", path_));
  if (::rename(path_.c_str(), target.c_str()) != 0) return fail(failure("can't put the download at", target));
  kept_ = true;
  // The rename already happened; a failed folder flush only weakens crash safety.
  (void)sync_dir(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
  return {};
}

}  // namespace vz::core
