#pragma once
// Uploads: the percent-encoder, PUTs to presigned storage URLs with their streamed bodies, upload
// slots, the picture upload, and the uploader state those bodies report to.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/cloud.h"

namespace vz::collect {

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex): for query
// values and for ids placed in a path.
std::string encode_query_value(std::string_view value);

// What the upload status shows of the uploader's work.
struct UploaderStatus {
  std::optional<std::string> sending;      // the recording being sent now
  std::optional<std::string> last_error;   // display text of the last cloud failure
  std::uint64_t sent = 0;                  // bytes of the current recording sent so far
  std::uint64_t total = 0;                 // its size
  struct Failed {
    std::string name;
    std::string message;
  };
  std::optional<Failed> failed;            // the last recording that failed, and why
  // The application's side: the pause while it removes recordings with the message shown then
  // ("paused by the app"), and the selections waiting for the next upload, dropped when a
  // recording starts.
  bool paused = false;
  std::optional<std::string> message;
  std::optional<std::string> pending_onboard_selection;
  std::optional<std::string> pending_guided_selection;
  // What is being worked on: the recording, the ".mp4" clip files of its upload (0 while its
  // windows are still being chosen) and whether they are.
  struct Step {
    std::string name;
    std::uint64_t count = 0;
    bool choosing = false;
  };
  std::optional<Step> step;
  std::uint64_t queued = 0;   // recordings of the current pass not finished yet
};

class PlaceModel;

// The state the uploader thread shares with the rest of the program.
class Uploader {
 public:
  explicit Uploader(std::shared_ptr<Cloud> cloud) : cloud(std::move(cloud)) {}

  const std::shared_ptr<Cloud> cloud;
  std::filesystem::path root;   // the recordings root, set before the uploader thread starts
  std::atomic<bool> stop{false};
  std::atomic<bool> hold{false};
  std::atomic<std::uint64_t> sent_bytes{0};   // body bytes of the current upload read so far
  // Held while the application deletes recordings, so that no upload starts meanwhile.
  std::mutex busy;

  UploaderStatus status() const;
  void set_status(UploaderStatus status);
  // Changes the status in place under the state lock.
  void update_status(const std::function<void(UploaderStatus&)>& change);
  // The place model once its loader has published it (a later one replaces it); none until then.
  std::shared_ptr<const PlaceModel> place_model() const {
    std::lock_guard lock(mutex_);
    return place_model_;
  }
  void set_place_model(std::shared_ptr<const PlaceModel> model) {
    std::lock_guard lock(mutex_);
    place_model_ = std::move(model);
  }
  void wake();
  // Waits until woken or `bound` has passed; true when woken (and clears the wake flag).
  bool wait_for_wake(std::chrono::milliseconds bound);
  static bool signed_in(const Cloud& cloud) { return cloud.token().has_value(); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  UploaderStatus status_;
  std::shared_ptr<const PlaceModel> place_model_;
  bool wake_ = false;
};

// A request body the HTTP client pulls: fills at most `room` bytes, 0 at the end, or an error text.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual std::expected<std::size_t, std::string> read(char* buffer, std::size_t room) = 0;
};

// Bytes held in memory (a picture). No flag check, no counting.
class MemoryBody final : public ByteReader {
 public:
  explicit MemoryBody(std::string_view bytes) : bytes_(bytes) {}
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t room) override;

 private:
  std::string_view bytes_;
};

// An open file read from its current position to its end, for the uploader: stops with "upload
// cancelled" once the stop or hold flag is set, and counts what it reads into the sent-bytes counter.
class FileBody : public ByteReader {
 public:
  FileBody(std::shared_ptr<Uploader> uploader, int fd);   // takes the descriptor
  ~FileBody() override;
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t room) override;

 protected:
  std::expected<std::size_t, std::string> read_at_most(char* buffer, std::size_t room);
  std::shared_ptr<Uploader> uploader_;
  int fd_;
};

// One part of a file: at most `remaining` bytes from the file's current position.
class FilePartBody final : public FileBody {
 public:
  FilePartBody(std::shared_ptr<Uploader> uploader, std::uint64_t remaining, int fd)
      : FileBody(std::move(uploader), fd), remaining_(remaining) {}
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t room) override;
  std::uint64_t remaining() const { return remaining_; }

 private:
  std::uint64_t remaining_;
};

// One PUT of `body` (`content_length` bytes) to a presigned storage URL, on the transfer agent,
// without the account token. Any 2xx is success; any other status is ServerSaid with at most
// 10 MiB of answer text ("" when longer or not UTF-8).
[[nodiscard]] std::expected<void, CloudError> put_file_part(const Cloud& cloud, const std::string& url, ByteReader& body,
                                              std::uint64_t content_length,
                                              const std::optional<std::string>& content_type);

// The answer of POST /v1/uploads.
struct UploadSlot {
  std::string upload_id;
  std::optional<std::string> put_url;
  std::map<std::string, std::string> put_urls;                 // file path -> URL
  std::map<std::string, std::vector<std::string>> put_parts;   // file path -> URL of each part
  std::uint64_t part_bytes = 0;
  bool operator==(const UploadSlot&) const = default;
};
[[nodiscard]] std::expected<UploadSlot, std::string> read_upload_slot(const Json& json);

// Opens an upload (POST /v1/uploads, authorised) with `body` (none: {}).
[[nodiscard]] std::expected<UploadSlot, CloudError> create_upload(const Cloud& cloud, const std::optional<Json>& body);

// Closes an upload: POST /v1/uploads/{id}/done.
[[nodiscard]] std::expected<void, CloudError> put_part(const Cloud& cloud, std::string_view upload_id);

// The body of the picture upload at local time `now`: started_at "%Y-%m-%dT%H:%M:%S+HH:MM" and the
// name "%Y%m%d-%H%M%S_target", both from that one reading.
Json picture_upload_body(std::size_t bytes, std::chrono::system_clock::time_point now);

// Uploads a PNG picture as a "target" upload and returns the upload's id.
[[nodiscard]] std::expected<std::string, CloudError> upload_picture(const Cloud& cloud, std::string_view png);

// The raw value of the first `key=value` pair of a query whose key equals `key` ignoring ASCII case.
std::optional<std::string> presigned_expiry_query(std::string_view query, std::string_view key);

}  // namespace vz::collect
