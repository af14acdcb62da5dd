#pragma once
// Sending one file of a recording to the presigned storage links of its upload slot: in one
// request, or piece by piece resuming after the pieces upload.json records, with a bounded retry
// of a failed piece.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "vz/collect/upload/upload_error.h"
#include "vz/collect/upload/upload_progress.h"

namespace vz::collect {

class Uploader;

// One file to send.
struct FileToSend {
  std::string key;      // its path in the folder ("raw.mp4", "clips/01_call.mp4"): the key of put_parts
  std::string address;  // the link for one request; may be empty
  std::filesystem::path path;
  std::uint64_t size = 0;  // as measured when the upload list was built
  std::string content_type;
};

// Sends `file`, saving folder/upload.json after every piece. Links the storage refuses (400,
// 403, 404) reset `progress`, save it and fail with the ask-again flag. A piece answered 500 or
// more, or not reachable, is tried up to ten times one second apart; a file in one request is
// never retried.
[[nodiscard]] std::expected<void, UploadError> upload_file(Uploader& uploader, Progress& progress,
                                                           const std::filesystem::path& folder, const FileToSend& file);

// Whether the links of `progress` carry all of `file`: its pieces' links together span its size,
// or, when it doesn't go in pieces, it has a link for one request.
bool links_cover(const Progress& progress, const FileToSend& file);

// True when the presigned link's X-Amz-Date plus X-Amz-Expires lies at or before `now` (seconds
// since 1970 UTC). A link without a query, or with either key missing or malformed, never expires.
bool presigned_expiry(std::int64_t now, std::string_view address);

}  // namespace vz::collect
