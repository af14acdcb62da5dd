// The recorder thread's loop: messages in order, the recording modes, the status the app reads,
// halting and stopping, and deleting every recording.
#include <sys/statvfs.h>

#include <algorithm>
#include <vector>

#include "recorder_core.h"
#include "vz/collect/recorder/recorder_log.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/recorder/recover.h"
#include "vz/core/files.h"
#include "vz/core/log.h"

namespace vz::collect {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::optional<std::uint64_t> statvfs_free(const fs::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace

std::uint64_t pending_bytes(const fs::path& root) {
  FileIdentities seen;
  std::uint64_t total = 0;
  dir_size(root, seen, total);
  return total;
}

RecorderCore::RecorderCore(fs::path root, core::ChannelReceiver<RecorderMsg> commands,
                           core::ChannelReceiver<TrackRow> rows, core::ChannelSender<AudioMsg> audio,
                           std::shared_ptr<RecorderShared> shared, RecorderConfig config)
    : root_(std::move(root)),
      commands_(std::move(commands)),
      rows_(std::move(rows)),
      audio_(std::move(audio)),
      shared_(std::move(shared)),
      config_(std::move(config)) {
  if (!config_.free_bytes) config_.free_bytes = statvfs_free;
  const auto now = config_.clock.monotonic();
  last_disk_check_ = last_publish_ = now;
}

void RecorderCore::run() {
  recover_unfinished_parts(root_);
  publish_status();
  for (;;) {
    auto message = commands_.recv_until(Clock::now() + config_.tick);
    if (!message && message.error() == core::RecvError::kSenderDropped) {
      stop_all();
      return;
    }
    if (message) {
      if (std::holds_alternative<ExitMsg>(*message)) {
        stop_all();
        return;
      }
      handle(std::move(*message));
    }
    after_message();
  }
}

void RecorderCore::after_message() {
  attach_track_rows();
  if (paused_until_ && now() >= *paused_until_ && mode_ != RecordingMode::kOff) {
    paused_until_.reset();
    shared_->active.store(true, std::memory_order_release);
  }
  if (part_ && now() - part_->last_checkpoint >= std::chrono::seconds(1) &&
      part_->frames != part_->frames_at_checkpoint) {
    write_checkpoint(*part_, config_.clock);
  }
  std::erase_if(finishers_, [](Finisher& finisher) {
    if (!finisher.done->load()) return false;
    finisher.thread.detach();
    return true;
  });
  if (now() - last_publish_ >= std::chrono::milliseconds(250)) publish_status();
}

void RecorderCore::handle(RecorderMsg message) {
  std::visit(
      [this](auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, FrameMsg>) {
          frame_in(m);
        } else if constexpr (std::is_same_v<T, SetModeMsg>) {
          set_mode(m.mode);
          (void)m.reply.send(std::monostate{});
        } else if constexpr (std::is_same_v<T, StopMsg>) {
          stop_all();
          (void)m.reply.send(std::monostate{});
        } else if constexpr (std::is_same_v<T, DeleteAllMsg>) {
          delete_all();
          (void)m.reply.send(std::monostate{});
        } else if constexpr (std::is_same_v<T, SetCameraMsg>) {
          camera_ = std::move(m.label);
        } else if constexpr (std::is_same_v<T, SegmentBeginMsg>) {
          if (mode_ == RecordingMode::kOnboard || mode_ == RecordingMode::kGuided) step_ = GuidedStep{std::move(m)};
        } else if constexpr (std::is_same_v<T, SegmentEndMsg>) {
          segment_end(m.keep);
        } else if constexpr (std::is_same_v<T, CutMsg>) {
          if ((mode_ == RecordingMode::kOnboard || mode_ == RecordingMode::kGuided) && part_) cut_ = true;
        } else if constexpr (std::is_same_v<T, SetLookMsg>) {
          look_ = std::move(m.look);
        } else if constexpr (std::is_same_v<T, SetFromMsg>) {
          if (m.label == "call" && part_ && run_id_) part_->meta["from"] = "call";
          from_ = std::move(m.label);
          publish_status();
        } else if constexpr (std::is_same_v<T, SnapshotMsg>) {
          snapshot(m);
        }
      },
      message);
}

void RecorderCore::publish_status() {
  last_publish_ = now();
  if (!pending_measured_ || now() - *pending_measured_ >= std::chrono::seconds(2)) {
    pending_ = pending_bytes(root_);
    pending_measured_ = now();
  }
  const bool is_auto = mode_ == RecordingMode::kAuto;
  double seconds = 0;
  if (is_auto) seconds = chunk_seconds_ + (part_ ? std::max<double>(part_->last_pts, 0) / 1000 : 0);
  std::lock_guard lock(shared_->status_mutex);
  RecorderStatus& s = shared_->status;
  s.mode = mode_;
  s.part = part_ ? std::optional(part_->name) : std::nullopt;
  s.run = is_auto ? run_id_ : std::nullopt;
  s.from = is_auto ? std::optional(from_) : std::nullopt;
  s.seconds = seconds;
  s.frames = frames_written_;
  s.dropped = frames_dropped_;
  s.pending_bytes = pending_;
}

void RecorderCore::set_reason(std::optional<std::string> reason) {
  std::lock_guard lock(shared_->status_mutex);
  shared_->status.reason = std::move(reason);
}

void RecorderCore::set_mode(RecordingMode mode) {
  if (mode == mode_) return;
  spawn_finisher(PartEnd::kLastOfRecording);
  mode_ = mode;
  run_id_.reset();
  if (mode == RecordingMode::kAuto) run_id_ = local_time_text(config_.clock.wall(), "%Y-%m-%dT%H:%M:%S");
  chunk_seconds_ = 0;
  chunk_ = 0;
  step_.reset();
  recording_start_.reset();
  recording_id_.reset();
  paused_until_.reset();
  part_number_ = 0;
  part_errors_ = 0;
  chunk_errors_ = 0;
  frames_written_ = 0;
  frames_dropped_ = 0;
  cut_ = false;
  shared_->frames_refused.store(0);
  shared_->active.store(mode != RecordingMode::kOff, std::memory_order_release);
  set_reason(std::nullopt);
  publish_status();
  // A fresh data folder has no recordings root yet. A root that can't be made stops the
  // recording before the reply, so the app learns of it at once rather than at the first frame.
  if (mode != RecordingMode::kOff) {
    if (auto made = make_root(); !made) halt_recording("couldn't start a recording: " + made.error());
  }
}

std::expected<void, std::string> RecorderCore::make_root() const {
  auto made = core::ensure_private_folder(root_);
  if (!made) return std::unexpected(made.error().message());
  return {};
}

void RecorderCore::delete_all() {
  stop_all();
  std::error_code ignored;
  fs::remove_all(root_ / "tracks", ignored);
  for (const char* name : {"calltime.json", "collect_log.json", "voice_ledger.json"}) fs::remove(root_ / name, ignored);
  remove_stills(root_);
  std::error_code error;
  fs::directory_iterator it(root_, error);
  if (!error) {
    std::vector<fs::path> doomed;
    for (const fs::directory_entry& entry : it) {
      std::error_code status_error;
      // Only real folders named like parts: a link is never followed out of the root.
      if (entry.is_symlink(status_error) || !entry.is_directory(status_error)) continue;
      if (is_recording_dir(entry.path().filename().native())) doomed.push_back(entry.path());
    }
    // Through a rename: a crash half way must not leave part of a recording to be sent.
    for (const fs::path& folder : doomed) (void)remove_part_folder(folder);
  }
  pending_measured_.reset();
  publish_status();
}

void RecorderCore::halt_recording(const std::string& reason) {
  core::log_line(kRecorderLog, "recording paused: " + reason);
  if (mode_ == RecordingMode::kAuto) {
    spawn_finisher(PartEnd::kLastOfRecording);
    paused_until_ = now() + config_.pause;
    shared_->active.store(false, std::memory_order_release);
    set_reason(reason);
    publish_status();
  } else {
    set_reason(reason);
    stop_by_itself();
  }
}

void RecorderCore::stop_by_itself() {
  segment_end(true);
  go_idle();
}

void RecorderCore::go_idle() {
  mode_ = RecordingMode::kOff;
  shared_->active.store(false, std::memory_order_release);
  step_.reset();
  spawn_finisher(PartEnd::kLastOfRecording);
  recording_id_.reset();
  recording_start_.reset();
  part_number_ = 0;
  part_errors_ = 0;
  cut_ = false;
  publish_status();
}

void RecorderCore::stop_all() {
  go_idle();
  for (Finisher& finisher : finishers_) {
    if (finisher.thread.joinable()) finisher.thread.join();
  }
  finishers_.clear();
  set_reason(std::nullopt);
  publish_status();
}

}  // namespace vz::collect
