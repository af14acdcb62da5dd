#include "vz/core/http.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "http_transfer.h"
#include "vz/core/hash.h"

namespace vz::core {

namespace {

HttpError io_error(std::string_view doing, const std::filesystem::path& path, int error_number) {
  return HttpError{HttpError::Kind::io, fmt::format("{} {}: {}", doing, path.native(), std::strerror(error_number))};
}

// The file a download streams into, beside its target so that the final rename stays on one file
// system. Removed unless kept().
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& target) {
    std::string pattern = target.native() + ".part-XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);   // mode 0600
    if (fd_ >= 0) path_ = pattern;
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty() && !kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Flushes the file to disk and renames it over `target`; then the folder entry is flushed too.
  std::optional<HttpError> keep_as(const std::filesystem::path& target) {
    if (::fsync(fd_) != 0) return io_error("can't flush", path_, errno);
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return io_error("can't write", path_, errno);
    if (::rename(path_.c_str(), target.c_str()) != 0) return io_error("can't put the download at", target, errno);
    kept_ = true;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);   // the rename already happened; a failure here only weakens crash safety
      ::close(dir);
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
  bool kept_ = false;
};

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

std::expected<DownloadResult, HttpError> download_to_file(const HttpRequest& request,
                                                          const std::filesystem::path& target,
                                                          std::optional<std::string> expected_sha256,
                                                          const DownloadProgress& progress) {
  if (expected_sha256) {
    if (!is_sha256_hex(*expected_sha256)) {
      return std::unexpected(HttpError{HttpError::Kind::other, "expected sha256 is not 64 hex digits"});
    }
    std::transform(expected_sha256->begin(), expected_sha256->end(), expected_sha256->begin(),
                   [](char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; });
  }
  TempFile file(target);
  if (!file.is_open()) return std::unexpected(io_error("can't create a temporary file beside", target, errno));

  DownloadResult result;
  Sha256 hash;
  const http_detail::BodySink sink = [&](std::string_view chunk,
                                         std::optional<std::uint64_t> length) -> std::optional<HttpError> {
    if (!file.write_all(chunk)) return io_error("can't write", file.path(), errno);
    hash.update(chunk);
    result.bytes += chunk.size();
    if (progress) progress(result.bytes, length);
    return std::nullopt;
  };
  auto answer = http_detail::run_request(request, &sink);
  if (!answer) return std::unexpected(std::move(answer.error()));
  result.response = std::move(*answer);
  if (result.response.status < 200 || result.response.status >= 300) {
    result.bytes = 0;
    return result;   // the answer's body is in the response; the temporary file goes
  }
  result.sha256 = hash.final_hex();
  if (expected_sha256 && result.sha256 != *expected_sha256) {
    return std::unexpected(
        HttpError{HttpError::Kind::checksum, fmt::format("sha256 {}, expected {}", result.sha256, *expected_sha256)});
  }
  if (auto failed = file.keep_as(target)) return std::unexpected(std::move(*failed));
  result.saved = true;
  return result;
}

}  // namespace vz::core
