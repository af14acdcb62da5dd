#pragma once
// upload.json in a recording folder: how far the folder's upload has come, so that an interrupted
// upload resumes with the same slot and links, and the upload's terminal facts (finished,
// refused, the onboarding job).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/cloud/transfer.h"
#include "vz/collect/recorder/io_error.h"

namespace vz::collect {

inline constexpr std::string_view kProgressFile = "upload.json";

struct Progress {
  std::optional<std::string> upload_id;  // none: no slot taken yet
  std::optional<std::string> put_url;    // raw.mp4 in one request
  bool put_done = false;
  std::map<std::string, std::string> put_urls;                // file path -> link
  std::vector<std::string> files_done;                        // in the order they finished
  std::map<std::string, std::vector<std::string>> put_parts;  // file path -> link of each piece
  std::uint64_t part_bytes = 0;                               // 0: no pieces
  std::map<std::string, std::uint64_t> parts_done;            // file path -> leading pieces sent
  std::uint32_t v = 0;                  // 1 for slots taken by this uploader, 0 for slots from before pieces
  std::optional<std::string> rejected;  // the service's reason for refusing the picks
  bool done = false;                    // the service accepted the finish
  std::optional<std::string> job_id;    // the onboarding job this upload started
  bool operator==(const Progress&) const = default;

  // The record of a new slot: its links, v 1, nothing sent.
  static Progress from_slot(const UploadSlot& slot);

  // Reads upload.json's bytes: an object with put_done and done; unknown keys are skipped, a
  // repeated key or a value of the wrong type is an error.
  [[nodiscard]] static std::expected<Progress, std::string> parse(std::string_view bytes);
  // folder/upload.json, or nothing when it is missing, unreadable or doesn't parse.
  static std::optional<Progress> load(const std::filesystem::path& folder);
  // The file's text: pretty, null for a missing upload_id, put_url and job_id, no rejected key
  // when there is none.
  std::string text() const;
  // Replaces folder/upload.json (0644). A file there that doesn't parse is first kept aside as
  // upload.json.rejected.
  [[nodiscard]] std::expected<void, IoError> save(const std::filesystem::path& folder) const;
  // True when folder/upload.json reads, parses and holds an upload_id: the upload has begun.
  static bool has_upload(const std::filesystem::path& folder);
};

}  // namespace vz::collect
