#pragma once
// Requests that don't fit the JSON request: model descriptions, streamed downloads, range reads,
// slow JSON posts, and a download verified by size and SHA-256.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vz/collect/cloud/cloud.h"

namespace vz::collect {

// The service's description of a downloadable model.
struct ModelInfo {
  std::string version;  // a number is kept as the text the JSON writer prints for it
  std::string url;
  std::string sha256;
  std::uint64_t bytes = 0;
  std::optional<std::string> created_at;
  std::optional<Json> look;
  bool operator==(const ModelInfo&) const = default;
};
[[nodiscard]] std::expected<ModelInfo, std::string> read_model_info(const Json& json);

// GET of an API path read as a ModelInfo; a 404 gives none.
[[nodiscard]] std::expected<std::optional<ModelInfo>, CloudError> model_info(const Cloud& cloud, std::string_view path);

// An answer whose body the caller reads to its end. Nothing is held but one piece of the body.
struct Download {
  std::unique_ptr<core::HttpStream> body;
  std::optional<std::uint64_t> length;  // what the answer declared, when it declared it readably

  // Up to `room` bytes; 0 at the end. The error is the transport's text.
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t room);
};

// GET of an API path ("/...", with the token) or an absolute URL (with the token only when it lies
// under base_url + "/"), on the transfer agent, returned as soon as the answer's head is in.
[[nodiscard]] std::expected<Download, CloudError> download(const Cloud& cloud, std::string_view target);

// A declared length: printable ASCII or tabs only, an optional "+", then the decimal digits of an
// unsigned 64-bit number and nothing else.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The bytes of a ranged GET and the file's total size from content-range ("*" or unreadable: none).
struct RangeBody {
  std::string data;
  std::optional<std::uint64_t> total;
};
inline constexpr std::uint64_t kRangeCap = 8 * 1024 * 1024;
[[nodiscard]] std::expected<RangeBody, CloudError> get_range(const Cloud& cloud, const std::string& url,
                                                             std::string_view range);

// An authorised POST of `value` (pretty-printed) to an API path on the slow agent; any JSON answer.
inline constexpr std::uint64_t kSlowAnswerCap = 64 * 1024 * 1024;
[[nodiscard]] std::expected<Json, CloudError> post_json_url(const Cloud& cloud, std::string_view path,
                                                            const Json& value);

// Downloads `url` to `target` when it is exactly `bytes` long and its SHA-256 is `sha256` (hex in
// either case). The bytes go to a temporary file beside the target, which is flushed and renamed
// into place only when both match; on any failure neither the target nor a temporary file is left.
// A broken transfer is Unreachable, a size or digest that doesn't match Unexpected (texts
// "model download longer than N bytes", "model download: N bytes, expected M", "model download:
// sha256 X, expected Y"), a file that can't be written Other.
[[nodiscard]] std::expected<void, CloudError> download_verified(const Cloud& cloud, std::string_view url,
                                                                std::uint64_t bytes, std::string_view sha256,
                                                                const std::filesystem::path& target);

}  // namespace vz::collect
