#include "vz/collect/upload/presigned.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <charconv>
#include <chrono>
#include <ctime>
#include <fmt/format.h>
#include <limits>
#include <utility>

#include "vz/collect/cloud/transfer.h"
#include "vz/core/log.h"
#include "vz/core/unique_fd.h"

namespace vz::collect {
namespace {

constexpr int kPieceAttempts = 10;

// Opens `path` positioned at `offset`; the descriptor, or the I/O error.
std::expected<core::UniqueFd, CloudError> open_at(const std::filesystem::path& path, std::uint64_t offset) {
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(CloudError::other(std::strerror(errno)));
  if (offset != 0 && ::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return std::unexpected(CloudError::other(std::strerror(errno)));
  }
  return fd;
}

// One PUT of `length` bytes from `offset`.
std::expected<void, CloudError> put_bytes(Uploader& uploader, const std::string& address,
                                          const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length,
                                          const std::optional<std::string>& content_type) {
  auto fd = open_at(path, offset);
  if (!fd) return std::unexpected(fd.error());
  FilePartBody body(uploader.shared_from_this(), length, fd->release());
  auto sent = put_file_part(*uploader.cloud, address, body, length, content_type);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return {};
}

bool retried(const CloudError& error) {
  return (error.kind == CloudError::Kind::kServerSaid && error.status >= 500) ||
         error.kind == CloudError::Kind::kUnreachable;
}

bool stopping(const Uploader& uploader) {
  return uploader.quit.load(std::memory_order_acquire) || uploader.hold.load(std::memory_order_acquire);
}

// The ending of a failed transfer: refused links reset the progress so that the next attempt
// takes a new slot.
UploadError failed(Progress& progress, const std::filesystem::path& folder, CloudError error) {
  if (error.kind == CloudError::Kind::kServerSaid &&
      (error.status == 400 || error.status == 403 || error.status == 404)) {
    progress = Progress{};
    if (auto saved = progress.save(folder); !saved) return UploadError::io(saved.error());
    return UploadError{std::move(error), false, true};
  }
  return UploadError::cloud(std::move(error));
}

// A UTC "%Y%m%dT%H%M%SZ" as seconds since 1970.
std::optional<std::int64_t> amz_date(std::string_view text) {
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return std::nullopt;
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto year = digits(0, 4), month = digits(4, 2), day = digits(6, 2);
  const auto hour = digits(9, 2), minute = digits(11, 2), second = digits(13, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

// A signed decimal with an optional leading sign.
std::optional<std::int64_t> signed_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::expected<void, UploadError> upload_file(Uploader& uploader, Progress& progress,
                                             const std::filesystem::path& folder, const FileToSend& file) {
  const auto parts = progress.put_parts.find(file.key);
  if (parts == progress.put_parts.end() || progress.part_bytes == 0) {
    auto sent = put_bytes(uploader, file.address, file.path, 0, file.size, file.content_type);
    if (!sent) return std::unexpected(failed(progress, folder, std::move(sent.error())));
    return {};
  }
  const std::vector<std::string> addresses = parts->second;  // a reset clears the map
  const auto done = progress.parts_done.find(file.key);
  const std::uint64_t first = done == progress.parts_done.end() ? 0 : done->second;
  // Each piece's record is on the disk before the next piece goes: an upload that ends, by a crash
  // or a record that can't be written, sends again at most the one piece it hadn't recorded.
  for (std::uint64_t i = first; i < addresses.size(); ++i) {
    const std::uint64_t offset = i * progress.part_bytes;
    const std::uint64_t length = offset >= file.size ? 0 : std::min(progress.part_bytes, file.size - offset);
    CloudError last;
    bool sent = false;
    for (int attempt = 0; attempt < kPieceAttempts; ++attempt) {
      const std::uint64_t before = uploader.sent_bytes.load(std::memory_order_relaxed);
      auto put = put_bytes(uploader, addresses[i], file.path, offset, length, std::nullopt);
      if (put) {
        sent = true;
        break;
      }
      uploader.sent_bytes.store(before, std::memory_order_relaxed);
      last = std::move(put.error());
      if (stopping(uploader) || !retried(last) || attempt == kPieceAttempts - 1) break;
      core::log_line(core::kCollectLog,
                     fmt::format("piece {} of {} didn't go ({}); again", i + 1, file.key, last.display()));
      uploader.clock->pause(std::chrono::seconds(1));
    }
    if (!sent) return std::unexpected(failed(progress, folder, std::move(last)));
    progress.parts_done[file.key] = i + 1;
    if (auto saved = progress.save(folder); !saved) return std::unexpected(UploadError::io(saved.error()));
  }
  return {};
}

bool links_cover(const Progress& progress, const FileToSend& file) {
  const auto parts = progress.put_parts.find(file.key);
  if (parts == progress.put_parts.end() || progress.part_bytes == 0) return !file.address.empty();
  const std::uint64_t needed = file.size / progress.part_bytes + (file.size % progress.part_bytes != 0 ? 1 : 0);
  return parts->second.size() >= needed;
}

bool presigned_expiry(std::int64_t now, std::string_view address) {
  const auto mark = address.find('?');
  if (mark == std::string_view::npos) return false;
  const std::string_view query = address.substr(mark + 1);
  const auto date_text = presigned_expiry_query(query, "X-Amz-Date");
  const auto expires_text = presigned_expiry_query(query, "X-Amz-Expires");
  if (!date_text || !expires_text) return false;
  const auto date = amz_date(*date_text);
  const auto expires = signed_number(*expires_text);
  if (!date || !expires) return false;
  std::int64_t at = 0;
  if (__builtin_add_overflow(*date, *expires, &at)) return *expires < 0;
  return now >= at;
}

}  // namespace vz::collect
