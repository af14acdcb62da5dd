#pragma once
// Uploads: the percent-encoder, PUTs to presigned storage URLs with their streamed bodies, upload
// slots, the picture upload, and the uploader state those bodies report to.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <expected>
#include <filesystem>
#include <set>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/cloud/cloud.h"
#include "vz/core/unique_fd.h"

namespace vz::collect {

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex): for query
// values and for ids placed in a path.
std::string encode_query_value(std::string_view value);

// The kept-none notice of a recording whose selection holds no window.
struct KeptNone {
  std::string recording;
  std::string reason;
  double seconds = 0;
  double tracked_s = 0;
  bool operator==(const KeptNone&) const = default;
};

// A recording the service refused: its folder name and the user's message.
struct Refused {
  std::string name;
  std::string message;
  bool operator==(const Refused&) const = default;
};

// The recording name and window count of the last selection an upload read.
struct SelectionSeen {
  std::string name;
  std::uint64_t windows = 0;
  bool operator==(const SelectionSeen&) const = default;
};

// What is being worked on: the recording, the ".mp4" clip files of its upload (0 while its
// windows are still being chosen) and whether they are.
struct UploadStep {
  std::string name;
  std::uint64_t count = 0;
  bool choosing = false;
  bool operator==(const UploadStep&) const = default;
};

inline constexpr std::string_view kPausedByApp = "paused by the app";

// What the uploader publishes of its work, guarded by the status lock.
struct UploaderState {
  std::optional<std::string> sending_name;  // the recording folder being uploaded
  std::optional<std::string> last_error;    // display text of the last failed upload
  std::optional<std::string> status;        // "not signed in", "low battery", "paused by the app"
  std::optional<std::string> onboard_job;   // the job the last onboarding upload started
  std::optional<Refused> last_refused;
  std::optional<KeptNone> last_kept_none;
  std::optional<SelectionSeen> upload;
  std::optional<UploadStep> step;
  std::uint64_t queued = 0;        // candidates of the current pass not yet finished
  std::uint64_t queued_bytes = 0;  // their disk usage at the start of the pass
  std::uint64_t total_bytes = 0;   // bytes the current upload sends
  std::uint64_t sent_count = 0;
  std::uint64_t refused_count = 0;
  std::uint64_t kept_none_count = 0;
  // The application's side: the selections waiting for the next upload, dropped when a
  // recording starts.
  std::optional<std::string> pending_onboard_selection;
  std::optional<std::string> pending_guided_selection;
};

// A copy of the state for the status display; done_bytes is the sent-bytes counter while a
// recording is being sent, 0 otherwise.
struct UploaderStatus {
  std::optional<std::string> sending_name;
  std::optional<std::string> last_error;
  std::optional<std::string> status;
  std::optional<std::string> onboard_job;
  std::optional<Refused> last_refused;
  std::optional<KeptNone> last_kept_none;
  std::optional<SelectionSeen> upload;
  std::optional<UploadStep> step;
  std::uint64_t queued = 0;
  std::uint64_t queued_bytes = 0;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t sent_count = 0;
  std::uint64_t refused_count = 0;
  std::uint64_t kept_none_count = 0;
  std::optional<std::string> pending_onboard_selection;
  std::optional<std::string> pending_guided_selection;
};

// The uploader's clocks: the wall clock (back-off and sleeps), the uptime clock (battery pacing)
// and the waits, replaced by a fake in tests.
class UploaderClock {
 public:
  virtual ~UploaderClock() = default;
  virtual std::chrono::system_clock::time_point wall_now() = 0;
  virtual std::chrono::steady_clock::time_point uptime_now() = 0;
  // Waits on `signal` (with `lock` held) for at most `bound`; may return early.
  virtual void wait(std::condition_variable& signal, std::unique_lock<std::mutex>& lock,
                    std::chrono::nanoseconds bound) = 0;
  // Sleeps the whole duration.
  virtual void pause(std::chrono::nanoseconds duration) = 0;
};
std::shared_ptr<UploaderClock> system_uploader_clock();

class PlaceModel;

// The state the uploader thread shares with the rest of the program.
class Uploader : public std::enable_shared_from_this<Uploader> {
 public:
  explicit Uploader(std::shared_ptr<Cloud> cloud, std::filesystem::path root = {});

  std::filesystem::path root;  // the recordings root
  // The wait after the 1st, 2nd, ... failure of a folder; the last entry repeats; empty: 60 s.
  std::vector<std::chrono::seconds> backoff{std::chrono::seconds(5), std::chrono::seconds(15), std::chrono::seconds(60),
                                            std::chrono::seconds(300)};
  std::chrono::milliseconds interval{std::chrono::seconds(30)};  // pause between passes
  bool battery_check = true;
  std::uint8_t min_battery = 20;  // percent; below is low
  const std::shared_ptr<Cloud> cloud;
  // Held by the worker around one recording; the application takes it to keep the worker off
  // the recordings (HoldUploader).
  std::mutex busy;
  std::atomic<std::uint64_t> sent_bytes{0};  // body bytes of the current upload read so far
  std::atomic<bool> quit{false};
  std::atomic<bool> hold{false};
  // Counts the holds that have ended: a pass that listed the root before the last one ended lists
  // it again, since the holder may have removed folders on its list.
  std::atomic<std::uint64_t> holds{0};
  std::shared_ptr<UploaderClock> clock = system_uploader_clock();
  // Whether the machine runs on a low battery (below the given percent); the power supplies of
  // /sys/class/power_supply unless replaced.
  std::function<bool(std::uint8_t min_battery)> battery_low;

  UploaderStatus status() const;
  // Replaces the status text, or clears it.
  void set_status(std::optional<std::string> text);
  // Changes the state in place under the status lock.
  void update_status(const std::function<void(UploaderState&)>& change);
  // The place model once its loader has published it (a later one replaces it); none until then.
  std::shared_ptr<const PlaceModel> place_model() const {
    std::lock_guard lock(place_mutex_);
    return place_model_;
  }
  void set_place_model(std::shared_ptr<const PlaceModel> model) {
    std::lock_guard lock(place_mutex_);
    place_model_ = std::move(model);
  }
  // Adds a recording to the set announced this run; false when it was there already.
  bool announce(const std::string& recording);
  // Ends the current or next sleep.
  void wake();
  // Waits at most `duration` on the wall clock, less when woken or quitting; clears the wake.
  void sleep(std::chrono::nanoseconds duration);
  static bool signed_in(const Cloud& cloud) { return cloud.token().has_value(); }

 private:
  mutable std::mutex status_lock_;
  UploaderState state_;
  std::mutex wake_lock_;
  std::condition_variable wake_signal_;
  bool woken_ = false;
  mutable std::mutex place_mutex_;
  std::shared_ptr<const PlaceModel> place_model_;
  std::mutex announced_lock_;
  std::set<std::string> announced_;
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
// cancelled" once the quit or hold flag is set, and counts what it reads into the sent-bytes counter.
class FileBody : public ByteReader {
 public:
  FileBody(std::shared_ptr<Uploader> uploader, int fd);  // takes the descriptor
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t room) override;

 protected:
  std::expected<std::size_t, std::string> read_at_most(char* buffer, std::size_t room);
  std::shared_ptr<Uploader> uploader_;
  core::UniqueFd fd_;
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
[[nodiscard]] std::expected<void, CloudError> put_file_part(const Cloud& cloud, const std::string& url,
                                                            ByteReader& body, std::uint64_t content_length,
                                                            const std::optional<std::string>& content_type);

// The answer of POST /v1/uploads.
struct UploadSlot {
  std::string upload_id;
  std::optional<std::string> put_url;
  std::map<std::string, std::string> put_urls;                // file path -> URL
  std::map<std::string, std::vector<std::string>> put_parts;  // file path -> URL of each part
  std::uint64_t part_bytes = 0;
  bool operator==(const UploadSlot&) const = default;
};
[[nodiscard]] std::expected<UploadSlot, std::string> read_upload_slot(const Json& json);

// Opens an upload (POST /v1/uploads, authorised) with `body` (none: {}).
[[nodiscard]] std::expected<UploadSlot, CloudError> create_upload(const Cloud& cloud, const std::optional<Json>& body);

// Closes an upload: POST /v1/uploads/{id}/done.
[[nodiscard]] std::expected<void, CloudError> put_part(const Cloud& cloud, std::string_view upload_id);

// Starts the onboarding job of an upload: POST /v1/onboard {"upload_ids": [id]}; the job's id.
[[nodiscard]] std::expected<std::string, CloudError> onboard_uploads(const Cloud& cloud, std::string_view upload_id);

// The body of the picture upload at local time `now`: started_at "%Y-%m-%dT%H:%M:%S+HH:MM" and the
// name "%Y%m%d-%H%M%S_target", both from that one reading.
Json picture_upload_body(std::size_t bytes, std::chrono::system_clock::time_point now);

// Uploads a PNG picture as a "target" upload and returns the upload's id.
[[nodiscard]] std::expected<std::string, CloudError> upload_picture(const Cloud& cloud, std::string_view png);

// The raw value of the first `key=value` pair of a query whose key equals `key` ignoring ASCII case.
std::optional<std::string> presigned_expiry_query(std::string_view query, std::string_view key);

}  // namespace vz::collect
