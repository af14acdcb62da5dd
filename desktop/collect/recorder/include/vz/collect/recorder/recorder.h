#pragma once
// The recorder: one long-lived thread "vz-recorder" that owns every part being recorded, the
// audio thread "vz-recorder-aud" beside it, and a short-lived "vz-recorder-fin" thread per
// ended part. The app holds a Recorder, through which the camera engine, the cloud glue and the
// eye-model glue command it.
//
// Channels: commands and frames (8 messages), track rows (256), audio (256). Frames, rows and
// microphone chunks are offered without waiting and counted when the channel is full; the other
// messages wait for room.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "vz/collect/recorder/audio_thread.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/recorder/track.h"
#include "vz/core/channel.h"
#include "vz/core/json.h"
#include "vz/core/oneshot.h"

namespace vz::collect {

// The recorder's fixed settings. Tests shorten the lengths and waits and replace the clocks and
// the free-space probe.
struct RecorderConfig {
  std::chrono::milliseconds chunk_length{600000};       // an auto part ends at this pts
  std::chrono::milliseconds recording_length{1200000};  // onboard/guided recordings stop here
  std::uint64_t backlog_limit = 20'000'000'000;
  std::uint64_t min_free = 10'000'000'000;
  std::size_t spare_buffers = 8;           // the list holds at most this + 2
  std::chrono::milliseconds pause{60000};  // after a halt in auto mode
  std::uint32_t fps = 30;
  std::uint32_t bitrate = 0;            // 0: width x height x fps x 0.15
  std::chrono::milliseconds tick{500};  // longest wait for a message
  std::chrono::milliseconds audio_close_wait{2000};
  RecorderClock clock;
  // Free bytes of the file system of a folder; none when it can't be measured. statvfs by default.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_bytes;
  // Test hook: a failure makes the next Writer::append fail with its text.
  std::function<std::expected<void, core::Error>()> writer_error_for_test;
};

struct RecorderStatus {
  RecordingMode mode = RecordingMode::kOff;
  std::optional<std::string> part;    // folder name of the open part
  std::optional<std::string> reason;  // why recording stopped by itself
  std::optional<std::filesystem::path> last_finished;
  std::optional<std::string> run;   // auto only
  std::optional<std::string> from;  // auto only
  std::uint64_t frames = 0;
  std::uint64_t dropped = 0;
  std::uint64_t pending_bytes = 0;
  std::uint64_t finished_parts = 0;
  double seconds = 0;  // of the current auto run
  std::uint64_t audio_dropped = 0;
};

// The face box the frame observer saw last (x0, y0, x1, y1 as fractions of the frame), averaged
// over the frame, and when on the monotonic clock.
struct FaceObservation {
  std::chrono::steady_clock::time_point at{};
  std::array<float, 4> box{};
};

// Shared by the recorder, its finishers, the frame and audio senders and the app.
struct RecorderShared {
  std::mutex face_mutex;
  std::optional<FaceObservation> face;
  std::mutex status_mutex;
  RecorderStatus status;  // audio_dropped is kept in the atomic below
  std::atomic<std::uint64_t> audio_dropped{0};
  std::atomic<std::uint64_t> frames_refused{0};
  std::mutex spare_mutex;
  std::vector<std::vector<std::uint8_t>> spare_buffers;
  std::atomic<bool> active{false};    // the recorder wants frames
  std::atomic<bool> audio_on{false};  // an audio file is being written
};

// What a guided recording's selection gets of the part in progress.
struct PartSnapshot {
  std::string recording;
  std::uint64_t part = 0;
  core::Json meta;
  double seconds = 0;
  Track track;
};

using Reply = core::OneshotSender<std::monostate>;

struct FrameMsg {
  std::vector<std::uint8_t> rgba;
  double t = 0;  // capture time, ms
  std::uint32_t width = 0, height = 0;
};
struct SetModeMsg {
  Reply reply;
  RecordingMode mode = RecordingMode::kOff;
};
struct StopMsg {
  Reply reply;
};
struct DeleteAllMsg {
  Reply reply;
};
struct SetCameraMsg {
  std::string label;
};
struct SegmentBeginMsg {
  std::string name;
  std::string instruction;
  core::Json cues = core::Json::array();
  core::Json extra = core::Json::object();
};
struct SegmentEndMsg {
  bool keep = false;
};
struct CutMsg {};
struct SetLookMsg {
  core::Json look = core::Json::object();
};
struct SetFromMsg {
  std::string label;
};
struct SnapshotMsg {
  core::OneshotSender<PartSnapshot> reply;  // dropped without an answer: nothing in progress
};
struct ExitMsg {};

using RecorderMsg = std::variant<FrameMsg, SetModeMsg, StopMsg, DeleteAllMsg, SetCameraMsg, SegmentBeginMsg,
                                 SegmentEndMsg, CutMsg, SetLookMsg, SetFromMsg, SnapshotMsg, ExitMsg>;

inline constexpr std::size_t kCommandChannelCapacity = 8;
inline constexpr std::size_t kRowChannelCapacity = 256;

class Recorder {
 public:
  // Starts the audio thread and the recorder thread on `root`. A thread that can't be started
  // ends the process ("spawn recorder audio thread", "spawn recorder thread").
  static std::unique_ptr<Recorder> start(const std::filesystem::path& root, RecorderConfig config = {});
  // A recorder without threads whose commands, audio and (when given) track rows go to the given
  // channels, for tests of what the senders send; `reply_wait` bounds stop and delete_all.
  static std::unique_ptr<Recorder> over_channels(core::ChannelSender<RecorderMsg> commands,
                                                 core::ChannelSender<AudioMsg> audio,
                                                 std::optional<core::ChannelSender<TrackRow>> rows = std::nullopt,
                                                 std::chrono::milliseconds reply_wait = std::chrono::seconds(120));
  ~Recorder();  // shutdown()

  // Waits for room; a message for a recorder that is gone is dropped.
  void send(RecorderMsg message);
  // Stops recording and waits (up to 120 s) until every ended part is finished.
  void stop();
  // Stops and removes every recording; waits up to 120 s.
  void delete_all();
  RecorderStatus status();
  // Ends the recorder thread, then the audio thread.
  void shutdown();

  RecorderShared& shared() { return *shared_; }

  // Camera engine side. Frames are offered without waiting while the recorder wants them; the
  // pixels are copied into a spare buffer. A full channel drops the frame and counts it.
  void send_frame_to_recorder(std::span<const std::uint8_t> rgba, double t, std::uint32_t width, std::uint32_t height);
  // A track row for the open part: queued only while the recorder wants frames, dropped when the
  // row channel is full; never waits.
  bool offer_track_row(const TrackRow& row);
  // Microphone chunks go to the audio thread only while a part records audio; never waits.
  void forward_mic_chunk(std::vector<float> samples, double t_ms, std::uint32_t rate);
  void report_audio_devices(std::optional<DeviceInfo> devices);
  void send_camera_label(std::string label);
  // The source label ("call" or "app") for the recorder and the audio thread.
  void set_from(std::string label);

 private:
  Recorder() = default;
  void send_and_wait(RecorderMsg message, core::OneshotReceiver<std::monostate> reply);

  std::shared_ptr<RecorderShared> shared_;
  std::optional<core::ChannelSender<RecorderMsg>> commands_;
  std::optional<core::ChannelSender<TrackRow>> rows_;
  std::optional<core::ChannelSender<AudioMsg>> audio_;
  std::chrono::milliseconds reply_wait_ = std::chrono::seconds(120);
  std::mutex threads_mutex_;
  std::jthread recorder_thread_;
  std::jthread audio_thread_;
};

// The finisher's work on one ended part: finishes the video, writes track.json and seals the
// folder. A part of at most one frame, or one whose video holds nothing, leaves no folder; one
// that still holds video but can't be finished now (a full disk) is left for the next start.
struct OpenPart;
void finish_recorded_part(std::unique_ptr<OpenPart> part, std::shared_ptr<RecorderShared> shared, bool last);

}  // namespace vz::collect
