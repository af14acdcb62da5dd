#pragma once
// The upload of one recording folder: its selection brought up to date, the files gathered, an
// upload slot with presigned links, the files sent, the finish, the onboarding job, and the folder
// removed. upload.json carries everything between runs, so a run can stop anywhere and the next
// one resumes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/cloud/transfer.h"
#include "vz/collect/upload/upload_error.h"
#include "vz/core/json.h"

namespace vz::collect {

// How an upload ended well: sent (the folder is gone), kept none (a guided recording without
// windows, removed unsent), refused (the service's check refused the picks; the folder is pruned
// and marked).
struct UploadOutcome {
  enum class Kind : std::uint8_t { kSent, kKeptNone, kRefused };
  Kind kind = Kind::kSent;
  std::optional<KeptNone> kept_none;  // with kKeptNone
  bool operator==(const UploadOutcome&) const = default;
};

// One file of an upload.
struct UploadEntry {
  std::string path;          // relative to the folder, "/" between folder and file
  std::string content_type;  // by the extension: mp4, jpg, wav, else application/json
  std::uint64_t size = 0;
  bool operator==(const UploadEntry&) const = default;
};

// "video/mp4", "image/jpeg", "audio/wav" or "application/json" by the text after the last dot.
std::string_view content_type_of(std::string_view path);

// The entries of `paths` in `folder`, stopping with the error of the first whose size can't be read.
[[nodiscard]] std::expected<std::vector<UploadEntry>, IoError> content_type(const std::filesystem::path& folder,
                                                                            const std::vector<std::string>& paths);

// "clips/<name>" for the clips folder's .mp4, .track.json, .wav and .audio.json; "voice/<name>"
// for the voice folder's .wav and .json; each sorted by bytes, a missing folder none.
std::vector<std::string> list_clip_files(const std::filesystem::path& folder);
std::vector<std::string> list_voice_files(const std::filesystem::path& folder);

// segments.json's local "started" as RFC 3339 with the local offset; an ambiguous time takes the
// earlier meaning, a missing, malformed or non-existent one is `now`.
std::string recording_started(const core::Json& segments, std::chrono::system_clock::time_point now);

// The fields of the slot request.
struct UploadRequest {
  std::string kind = "collect";  // "onboard", "collect" or "guided"
  std::uint64_t bytes = 0;
  std::string started_at;
  double duration_s = 0;
  std::string name;
  core::Json segments;
  std::vector<UploadEntry> files;
  core::Json body() const;
};

// POST /v1/uploads with the request; the slot or the cloud's failure.
[[nodiscard]] std::expected<UploadSlot, CloudError> request_upload_slot(const Cloud& cloud,
                                                                        const UploadRequest& request);

// Marks the folder's collect log entry failed with "The cloud's check didn't pass these clips.".
void check_failed_message(const std::filesystem::path& root, const std::filesystem::path& folder);

// Runs the upload job for `folder` on the uploader thread (holding `busy`).
[[nodiscard]] std::expected<UploadOutcome, UploadError> upload_recording(Uploader& uploader,
                                                                         const std::filesystem::path& folder);

}  // namespace vz::collect
