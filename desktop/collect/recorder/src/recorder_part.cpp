// The open part of the recorder thread: opening a part folder and its writer, writing frames with
// the track rows that belong to them, the checkpoint files, writer errors and the disk guard.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "recorder_core.h"
#include "vz/collect/recorder/recorder_log.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/core/atomic_write.h"
#include "vz/core/log.h"

namespace vz::collect {

namespace fs = std::filesystem;
using core::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMaxPartErrors = 5;

}  // namespace

void write_checkpoint(OpenPart& part, const RecorderClock& clock) {
  if (!part.times.empty()) {
    const double newest = part.times.back();
    const auto settled = static_cast<std::uint64_t>(
        std::lower_bound(part.times.begin(), part.times.end(), newest - kSettleMs) - part.times.begin());
    if (settled > part.rows_written) {
      std::string lines;
      for (std::uint64_t k = part.rows_written; k < settled; ++k) lines += TrackRow::line(part.pts[k], part.rows[k]);
      std::ofstream out(part.folder / "recording.track.jsonl", std::ios::binary | std::ios::app);
      out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
      out.flush();
      if (out) part.rows_written = settled;
    }
  }
  part.last_checkpoint = clock.monotonic();
  part.frames_at_checkpoint = part.frames;
  Checkpoint checkpoint;
  checkpoint.meta = part.meta;
  checkpoint.frames = part.frames;
  checkpoint.last_ms = part.last_pts;
  checkpoint.at = local_timestamp(clock);
  (void)core::write_atomic(part.folder / "recording.json", checkpoint.serialize(), 0644, false);
}

void RecorderCore::attach_track_rows() {
  for (;;) {
    auto row = rows_.recv_until(Clock::now() - std::chrono::hours(1));
    if (!row) break;
    if (!part_) {
      pending_rows_.push_back(*row);
      continue;
    }
    auto& times = part_->times;
    const auto it = std::lower_bound(times.begin(), times.end(), row->t_ms - kAttachWindowMs);
    if (it != times.end() && std::abs(*it - row->t_ms) < kAttachWindowMs) {
      merge_track_row(part_->rows[static_cast<std::size_t>(it - times.begin())], *row);
    } else if (times.empty() || row->t_ms > times.back()) {
      pending_rows_.push_back(*row);
    }
  }
  if (!part_ && mode_ == RecordingMode::kOff) pending_rows_.clear();
}

// The queued rows for a frame at `t`, merged; older rows than t - 2 s are dropped.
std::optional<TrackRow> RecorderCore::take_rows_for(double t) {
  std::optional<TrackRow> merged;
  std::erase_if(pending_rows_, [&](const TrackRow& row) {
    if (std::abs(row.t_ms - t) >= kAttachWindowMs) return false;
    merge_track_row(merged, row);
    return true;
  });
  while (!pending_rows_.empty() && pending_rows_.front().t_ms < t - kSettleMs) pending_rows_.pop_front();
  return merged;
}

void RecorderCore::frame_in(FrameMsg& frame) {
  write_frame(frame);
  std::lock_guard lock(shared_->spare_mutex);
  if (shared_->spare_buffers.size() < config_.spare_buffers + 2) {
    shared_->spare_buffers.push_back(std::move(frame.rgba));
  }
}

void RecorderCore::write_frame(const FrameMsg& frame) {
  if (mode_ == RecordingMode::kOff || paused_until_) return;
  const double t = frame.t;
  if (part_) {
    const bool other_size = frame.width != part_->width || frame.height != part_->height;
    if (mode_ == RecordingMode::kAuto) {
      const std::int64_t next_pts = std::max<std::int64_t>(std::llround(t - part_->origin), part_->last_pts + 1);
      if (other_size || next_pts >= config_.chunk_length.count()) spawn_finisher(PartEnd::kLastOfRecording);
    } else {
      if (t - recording_start_.value_or(t) >= static_cast<double>(config_.recording_length.count())) {
        stop_by_itself();
        return;
      }
      if (other_size) {
        step_.reset();
        if (!start_new_part(t, frame.width, frame.height)) return;
      } else if (cut_ && !(step_ && step_->started)) {
        cut_ = false;
        if (part_->frames >= 2 && !start_new_part(t, frame.width, frame.height)) return;
      }
    }
  }
  if (!part_) {
    if (auto room = disk_guard(); !room) {
      halt_recording(room.error().message);
      return;
    }
    auto opened = open_part(t, frame.width, frame.height);
    if (!opened) {
      halt_recording("couldn't start a recording: " + opened.error());
      return;
    }
    part_ = std::move(*opened);
    last_disk_check_ = now();
  }
  OpenPart& part = *part_;
  const std::int64_t pts = std::max<std::int64_t>(std::llround(t - part.origin), part.last_pts + 1);
  std::expected<bool, std::string> appended = false;
  if (auto injected = config_.writer_error_for_test ? config_.writer_error_for_test()
                                                    : std::expected<void, core::Error>();
      !injected) {
    appended = std::unexpected(std::move(injected.error().message));
  } else {
    appended = part.writer->append(frame.rgba, pts);
  }
  if (!appended) {
    writer_failed(appended.error());
    return;
  }
  if (*appended) {
    part.last_pts = pts;
    ++part.frames;
    part.times.push_back(t);
    part.pts.push_back(static_cast<double>(pts));
    part.rows.push_back(take_rows_for(t));
    ++frames_written_;
    if (step_ && !step_->started) {
      step_->started = true;
      step_->start_ms = static_cast<double>(pts);
    }
  } else {
    ++frames_dropped_;
  }
  if (now() - part.last_checkpoint >= std::chrono::seconds(1)) write_checkpoint(part, config_.clock);
  if ((part.frames > 0 && part.frames % 150 == 0) || now() - last_disk_check_ >= std::chrono::seconds(5)) {
    last_disk_check_ = now();
    if (auto room = disk_guard(); !room) halt_recording(room.error().message);
  }
}

void RecorderCore::writer_failed(const std::string& error) {
  const bool is_auto = mode_ == RecordingMode::kAuto;
  int& count = is_auto ? chunk_errors_ : part_errors_;
  if (count >= kMaxPartErrors) {
    halt_recording("recording error: " + error);
    return;
  }
  ++count;
  core::log_line(kRecorderLog, fmt::format("recording error, going on in a new {} ({}/{}): {}",
                                           is_auto ? "chunk" : "part", count, kMaxPartErrors, error));
  const bool step_started = step_ && step_->started;
  std::optional<GuidedStep> kept = step_;
  spawn_finisher(is_auto ? PartEnd::kLastOfRecording : PartEnd::kMoreFollow);
  if (kept && step_started) {
    kept->started = false;
    step_ = kept;
  }
}

std::expected<std::unique_ptr<OpenPart>, std::string> RecorderCore::open_part(double t, std::uint32_t width,
                                                                              std::uint32_t height) {
  const auto wall = config_.clock.wall();
  const std::string stamp = local_time_text(wall, "%Y%m%d-%H%M%S");
  if (auto made = make_root(); !made) return std::unexpected(made.error());  // gone since the start
  std::string name;
  for (unsigned n = 0;; ++n) {
    if (n == 100) return std::unexpected("every folder name for " + stamp + " is taken");
    name = part_folder_name(stamp, n, mode_);
    std::error_code error;
    if (fs::create_directory(root_ / name, error)) break;
    if (error) return std::unexpected(error.message());
  }
  const fs::path folder = root_ / name;
  const std::uint32_t bitrate = config_.bitrate ? config_.bitrate
                                                : static_cast<std::uint32_t>(width * 0.15 * height * config_.fps);
  auto writer = Writer::create(folder / "recording.mp4", width, height, config_.fps,
                               WriterConfig{bitrate, 2 * config_.fps, true});
  if (!writer) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return std::unexpected(writer.error());
  }
  Json meta = Json::object();
  meta["camera"] = camera_;
  meta["size"] = std::to_string(width) + "x" + std::to_string(height);
  meta["fps"] = config_.fps;
  meta["tag"] = std::string(mode_name(mode_));
  meta["raw"] = "raw.mp4";
  meta["started"] = local_time_text(wall, "%Y-%m-%dT%H:%M:%S");
  meta["source"] = "desktop/collect";
  meta["segments"] = Json::array();
  if (mode_ == RecordingMode::kAuto) {
    meta["run"] = run_id_.value_or("");
    meta["chunk"] = chunk_++;
    meta["from"] = from_;
  } else {
    if (!recording_id_) recording_id_ = name;
    meta["recording"] = *recording_id_;
    meta["part"] = part_number_++;
    meta["last"] = false;
    if (!recording_start_) recording_start_ = t;
  }
  meta["look"] = look_;
  auto part = std::make_unique<OpenPart>();
  part->folder = folder;
  part->name = name;
  part->meta = std::move(meta);
  part->writer = std::move(*writer);
  part->origin = t;
  part->width = width;
  part->height = height;
  part->audio = mode_ == RecordingMode::kAuto;
  write_checkpoint(*part, config_.clock);
  if (part->audio) {
    (void)audio_.send(AudioBegin{std::nullopt, folder, t});
    shared_->audio_on.store(true, std::memory_order_release);
  }
  return part;
}

bool RecorderCore::start_new_part(double t, std::uint32_t width, std::uint32_t height) {
  if (auto room = disk_guard(); !room) {
    halt_recording(room.error().message);
    return false;
  }
  auto opened = open_part(t, width, height);
  if (!opened) {
    halt_recording("couldn't start a recording: " + opened.error());
    return false;
  }
  spawn_finisher(PartEnd::kMoreFollow);
  part_ = std::move(*opened);
  last_disk_check_ = now();
  return true;
}

std::expected<void, core::Error> RecorderCore::disk_guard() {
  if (root_.native().find('\0') == std::string::npos) {
    if (auto free = config_.free_bytes(root_); free && *free < config_.min_free) {
      return core::fail(fmt::format("only {:.1f} GB free on the disk", static_cast<double>(*free) / 1e9));
    }
  }
  const std::uint64_t pending = pending_bytes(root_);
  if (pending >= config_.backlog_limit) {
    return core::fail(fmt::format("recordings waiting to upload hold {:.1f} GB, the {:.1f} GB limit",
                                  static_cast<double>(pending) / 1e9,
                                  static_cast<double>(config_.backlog_limit) / 1e9));
  }
  return {};
}

}  // namespace vz::collect
