#include "vz/core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include "vz/core/atomic_write.h"
#include "vz/core/unique_fd.h"

namespace vz::core {
namespace {

std::unexpected<std::error_code> system_error(int error) {
  return std::unexpected(std::error_code(error, std::system_category()));
}

bool is_bare_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::expected<void, std::error_code> write_all(int fd, std::string_view text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (written == 0) return system_error(EIO);  // the file accepts nothing more
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return {};
}

std::expected<void, std::error_code> write_atomic(const std::filesystem::path& folder, std::string_view name,
                                                  std::string_view text, mode_t mode, bool force_mode) {
  if (!is_bare_file_name(name)) return system_error(EINVAL);
  const std::filesystem::path path = folder / std::filesystem::path(std::string(name));
  std::filesystem::path temporary = path;
  temporary.replace_extension(".json.tmp");

  UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!file) return system_error(errno);
  // A temporary file left by an earlier run keeps its old mode through O_CREAT.
  if (force_mode && ::fchmod(file.get(), mode) != 0) return system_error(errno);
  if (auto written = write_all(file.get(), text); !written) return written;
  if (::fsync(file.get()) != 0) return system_error(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return system_error(errno);
  // The new content is in place; a failed folder flush only weakens what a power cut keeps.
  (void)sync_dir(folder.empty() ? std::filesystem::path(".") : folder);
  return {};  // the file is closed on the way out, after the rename
}

}  // namespace

std::expected<void, std::error_code> write_json_atomic(const std::filesystem::path& folder, std::string_view name,
                                                       std::string_view text) {
  return write_atomic(folder, name, text, 0666, false);
}

std::expected<void, std::error_code> write_json_atomic_private(const std::filesystem::path& folder,
                                                               std::string_view name, std::string_view text) {
  return write_atomic(folder, name, text, 0600, true);
}

std::expected<void, std::error_code> keep_rejected(const std::filesystem::path& file) {
  std::filesystem::path rejected = file;
  rejected += ".rejected";
  if (::rename(file.c_str(), rejected.c_str()) != 0) return system_error(errno);
  return {};
}

bool write_whole_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  return out && out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())) &&
         out.flush();
}

std::expected<void, std::error_code> ensure_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return system_error(ENOTDIR);
  }
  std::error_code error;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return std::unexpected(error);
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const int made = errno;
    if (made == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return system_error(made == EEXIST ? ENOTDIR : made);
  }
  if (::chmod(folder.c_str(), 0700) != 0) return system_error(errno);  // the umask may have taken bits
  return {};
}

std::expected<std::string, std::error_code> read_file_capped(const std::filesystem::path& file, std::size_t max_bytes) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return system_error(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return system_error(errno);
  if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
  if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    return system_error(EFBIG);
  }

  // The size seen by fstat is only a hint: the file may grow while it is read, and files under
  // /proc report zero. Read up to one byte past the cap to tell "exactly at the cap" from "over".
  std::string text;
  const std::size_t limit = max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes;
  const std::size_t hint = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
  text.resize(hint + 1);  // hint <= max_bytes here; the extra byte shows whether the file grew
  std::size_t used = 0;
  while (true) {
    if (used == text.size()) {
      if (used >= limit) break;
      text.resize(std::min(limit, std::max<std::size_t>(used * 2, 4096)));
    }
    const ssize_t got = ::read(fd.get(), text.data() + used, text.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > max_bytes) return system_error(EFBIG);
  text.resize(used);
  return text;
}

std::expected<Json, JsonFileError> read_json_file(const std::filesystem::path& file, std::size_t max_bytes) {
  auto text = read_file_capped(file, max_bytes);
  if (!text) {
    if (text.error() == std::errc::file_too_large) {
      return std::unexpected(
          JsonFileError{JsonFileError::Kind::kUnparsable, "larger than " + std::to_string(max_bytes) + " bytes"});
    }
    return std::unexpected(JsonFileError{JsonFileError::Kind::kAbsent, text.error().message()});
  }
  if (!is_valid_utf8(*text)) {
    return std::unexpected(JsonFileError{JsonFileError::Kind::kNotUtf8, "not valid UTF-8"});
  }
  auto json = parse_json(*text);
  if (!json) {
    return std::unexpected(JsonFileError{JsonFileError::Kind::kUnparsable, json.error().message});
  }
  return std::move(*json);
}

}  // namespace vz::core
