#pragma once
// The recorder thread's state, private to the recorder: the part being recorded (OpenPart) and the
// loop that owns it (RecorderCore). Everything here runs on the "vz-recorder" thread, except an
// ended OpenPart, which passes whole to its "vz-recorder-fin" finisher.
//
// The loop's work is spread by job: recorder_thread.cpp (messages, modes, status, stopping),
// recorder_part.cpp (opening parts, frames and track rows, checkpoints, the disk guard),
// recorder_segments.cpp (guided segments and the snapshot) and recorder_finish.cpp (finishers).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vz/collect/media/writer.h"
#include "vz/collect/recorder/recorder.h"

namespace vz::collect {

// Whether an ended part is the last of its recording, as seal_part's `last` (which only parts of
// onboard and guided recordings keep); a part ended for the next part of the same one is not.
enum class PartEnd { kLastOfRecording, kMoreFollow };

// The part being recorded: owned by the recorder thread, then by its finisher.
struct OpenPart {
  std::filesystem::path folder;
  std::string name;
  core::Json meta;
  std::vector<double> times;  // capture times
  std::vector<double> pts;
  std::vector<std::optional<TrackRow>> rows;
  std::optional<Writer> writer;
  std::chrono::steady_clock::time_point last_checkpoint;
  double origin = 0;
  std::int64_t last_pts = -1;
  std::uint64_t frames = 0;
  std::uint64_t frames_at_checkpoint = 0;
  std::uint64_t rows_written = 0;
  std::uint32_t width = 0, height = 0;
  bool audio = false;
};

// Rows of frames more than this older than the newest frame are settled: no row can still reach them.
inline constexpr double kSettleMs = 2000;

// Appends the settled rows (frames more than 2 s older than the newest) to the line file and
// rewrites recording.json. Errors are ignored; unwritten rows stay due.
void write_checkpoint(OpenPart& part, const RecorderClock& clock);

// The bytes under the recordings root: what waits to be uploaded.
std::uint64_t pending_bytes(const std::filesystem::path& root);

// Whether a row of the part marks a fade (the student model's frames).
bool any_fade(const OpenPart& part);

struct GuidedStep {
  SegmentBeginMsg begin;
  bool started = false;
  double start_ms = 0;
};

struct Finisher {
  std::jthread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

class RecorderCore {
 public:
  RecorderCore(std::filesystem::path root, core::ChannelReceiver<RecorderMsg> commands,
               core::ChannelReceiver<TrackRow> rows, core::ChannelSender<AudioMsg> audio,
               std::shared_ptr<RecorderShared> shared, RecorderConfig config);

  // The thread body: recovers unfinished parts, then handles messages until the exit message or
  // until every sender is gone.
  void run();

 private:
  std::chrono::steady_clock::time_point now() const { return config_.clock.monotonic(); }

  // Messages, modes and status (recorder_thread.cpp).
  void after_message();
  void handle(RecorderMsg message);
  void publish_status();
  void set_reason(std::optional<std::string> reason);
  void set_mode(RecordingMode mode);
  std::expected<void, std::string> make_root() const;
  void delete_all();
  void halt_recording(const std::string& reason);
  void go_idle();
  // An onboard or guided recording that ends without being asked (its length, the disk, the
  // writer): the shot under way keeps what was filmed of it, as its end would, then the recorder idles.
  void stop_by_itself();
  void stop_all();

  // Guided segments and the snapshot of the part in progress (recorder_segments.cpp).
  void segment_end(bool keep);
  void snapshot(SnapshotMsg& message);

  // Track rows, frames and parts (recorder_part.cpp).
  void attach_track_rows();
  // The queued rows for a frame at `t`, merged; older rows than t - 2 s are dropped.
  std::optional<TrackRow> take_rows_for(double t);
  void frame_in(FrameMsg& frame);
  void write_frame(const FrameMsg& frame);
  void writer_failed(const std::string& error);
  std::expected<std::unique_ptr<OpenPart>, std::string> open_part(double t, std::uint32_t width, std::uint32_t height);
  bool start_new_part(double t, std::uint32_t width, std::uint32_t height);
  [[nodiscard]] std::expected<void, core::Error> disk_guard();

  // Hands the open part to a finisher thread (recorder_finish.cpp).
  void spawn_finisher(PartEnd end);

  std::filesystem::path root_;
  core::ChannelReceiver<RecorderMsg> commands_;
  core::ChannelReceiver<TrackRow> rows_;
  core::ChannelSender<AudioMsg> audio_;
  std::shared_ptr<RecorderShared> shared_;
  RecorderConfig config_;

  RecordingMode mode_ = RecordingMode::kOff;
  std::unique_ptr<OpenPart> part_;
  std::optional<GuidedStep> step_;
  std::optional<double> recording_start_;
  std::optional<std::string> recording_id_;
  std::uint64_t part_number_ = 0;
  int part_errors_ = 0;
  bool cut_ = false;
  std::optional<std::string> run_id_;
  std::uint64_t chunk_ = 0;
  double chunk_seconds_ = 0;
  int chunk_errors_ = 0;
  std::string camera_ = "camera";
  core::Json look_ = core::Json::object();
  std::string from_ = "call";
  std::deque<TrackRow> pending_rows_;
  std::vector<Finisher> finishers_;
  std::optional<std::chrono::steady_clock::time_point> paused_until_;
  std::chrono::steady_clock::time_point last_disk_check_;
  std::chrono::steady_clock::time_point last_publish_;
  std::optional<std::chrono::steady_clock::time_point> pending_measured_;
  std::uint64_t pending_ = 0;
  std::uint64_t frames_written_ = 0;
  std::uint64_t frames_dropped_ = 0;
};

}  // namespace vz::collect
