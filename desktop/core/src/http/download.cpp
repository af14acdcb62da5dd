#include "vz/core/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "transfer.h"
#include "vz/core/hash.h"
#include "vz/core/part_file.h"

namespace vz::core {

namespace {

HttpError io_error(std::string_view doing, const std::filesystem::path& path, int error_number) {
  return HttpError{HttpError::Kind::kIo, fmt::format("{} {}: {}", doing, path.native(), std::strerror(error_number))};
}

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
      return std::unexpected(HttpError{HttpError::Kind::kOther, "expected sha256 is not 64 hex digits"});
    }
    std::transform(expected_sha256->begin(), expected_sha256->end(), expected_sha256->begin(),
                   [](char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; });
  }
  PartFile file(target);
  if (!file.is_open()) return std::unexpected(io_error("can't create a temporary file beside", target, errno));

  DownloadResult result;
  Sha256 hash;
  const http_detail::BodySink sink = [&](std::string_view chunk,
                                         std::optional<std::uint64_t> length) -> std::optional<HttpError> {
    if (auto wrote = file.write_all(chunk); !wrote)
      return HttpError{HttpError::Kind::kIo, std::move(wrote.error().message)};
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
    return result;  // the answer's body is in the response; the temporary file goes
  }
  result.sha256 = hash.final_hex();
  if (expected_sha256 && result.sha256 != *expected_sha256) {
    return std::unexpected(
        HttpError{HttpError::Kind::kChecksum, fmt::format("sha256 {}, expected {}", result.sha256, *expected_sha256)});
  }
  if (auto kept = file.keep_as(target); !kept) {
    return std::unexpected(HttpError{HttpError::Kind::kIo, std::move(kept.error().message)});
  }
  result.saved = true;
  return result;
}

}  // namespace vz::core
