#include "vz/collect/recorder/recorder.h"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>

#include "vz/collect/media/writer.h"
#include "vz/collect/recorder/recorder_log.h"
#include "vz/collect/recorder/recording_folder.h"
#include "vz/collect/recorder/recover.h"
#include "vz/collect/recorder/seal.h"
#include "vz/core/atomic_write.h"
#include "vz/core/files.h"
#include "vz/core/log.h"
#include "vz/core/thread.h"

namespace vz::collect {

namespace fs = std::filesystem;
using core::Json;
using Clock = std::chrono::steady_clock;

// The part being recorded: owned by the recorder thread, then by its finisher.
struct OpenPart {
  fs::path folder;
  std::string name;
  Json meta;
  std::vector<double> times;  // capture times
  std::vector<double> pts;
  std::vector<std::optional<TrackRow>> rows;
  std::optional<Writer> writer;
  Clock::time_point last_checkpoint;
  double origin = 0;
  std::int64_t last_pts = -1;
  std::uint64_t frames = 0;
  std::uint64_t frames_at_checkpoint = 0;
  std::uint64_t rows_written = 0;
  std::uint32_t width = 0, height = 0;
  bool audio = false;
};

namespace {

constexpr std::chrono::seconds kReplyWait{10};
constexpr double kSettleMs = 2000;
constexpr int kMaxPartErrors = 5;

std::optional<std::uint64_t> statvfs_free(const fs::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::uint64_t pending_bytes(const fs::path& root) {
  FileIdentities seen;
  std::uint64_t total = 0;
  dir_size(root, seen, total);
  return total;
}

// Appends the settled rows (frames more than 2 s older than the newest) to the line file and
// rewrites recording.json. Errors are ignored; unwritten rows stay due.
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
  RecorderCore(fs::path root, core::ChannelReceiver<RecorderMsg> commands,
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

  void run() {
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

 private:
  Clock::time_point now() const { return config_.clock.monotonic(); }

  void after_message() {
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

  void handle(RecorderMsg message) {
    std::visit(
        [this](auto& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, FrameMsg>) {
            frame_in(m);
          } else if constexpr (std::is_same_v<T, SetModeMsg>) {
            set_mode(mode_from_byte(m.mode));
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

  // ---- status ----

  void publish_status() {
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

  void set_reason(std::optional<std::string> reason) {
    std::lock_guard lock(shared_->status_mutex);
    shared_->status.reason = std::move(reason);
  }

  // ---- commands ----

  void set_mode(RecordingMode mode) {
    if (mode == mode_) return;
    spawn_finisher(true);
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

  std::expected<void, std::string> make_root() const {
    auto made = core::ensure_private_folder(root_);
    if (!made) return std::unexpected(made.error().message());
    return {};
  }

  void delete_all() {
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

  void segment_end(bool keep) {
    std::optional<GuidedStep> step = std::exchange(step_, std::nullopt);
    if (!step || !part_ || !step->started || !keep) return;
    if (!(step->start_ms < static_cast<double>(part_->last_pts))) return;
    Json segment = Json::object();
    segment["name"] = step->begin.name;
    segment["start"] = step->start_ms / 1000;
    segment["end"] = static_cast<double>(part_->last_pts) / 1000;
    segment["instruction"] = step->begin.instruction;
    segment["cues"] = step->begin.cues;
    if (step->begin.extra.is_object()) {
      for (const auto& [key, value] : step->begin.extra.items()) segment[key] = value;
    }
    Json& segments = part_->meta["segments"];
    if (!segments.is_array()) segments = Json::array();
    segments.push_back(std::move(segment));
    write_checkpoint(*part_, config_.clock);
  }

  void snapshot(SnapshotMsg& message) {
    attach_track_rows();
    if (mode_ != RecordingMode::kOnboard && mode_ != RecordingMode::kGuided) return;
    if (!part_ || part_->frames < 2) return;
    const auto recording = part_->meta.find("recording");
    if (recording == part_->meta.end() || !recording->is_string()) return;
    PartSnapshot snapshot;
    snapshot.recording = recording->get<std::string>();
    const auto part = part_->meta.find("part");
    snapshot.part = part != part_->meta.end() && part->is_number_unsigned() ? part->get<std::uint64_t>() : 0;
    snapshot.meta = part_->meta;
    snapshot.seconds = std::max<double>(part_->last_pts, 0) / 1000;
    const double fps = static_cast<double>(part_->frames) / std::max(snapshot.seconds, 0.001);
    snapshot.track = build_track(part_->pts, part_->rows, part_->width, part_->height, any_fade(*part_), fps);
    (void)message.reply.send(std::move(snapshot));
  }

  static bool any_fade(const OpenPart& part) {
    return std::any_of(part.rows.begin(), part.rows.end(), [](const auto& row) { return row && row->fade; });
  }

  // ---- rows ----

  void attach_track_rows() {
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
  std::optional<TrackRow> take_rows_for(double t) {
    std::optional<TrackRow> merged;
    std::erase_if(pending_rows_, [&](const TrackRow& row) {
      if (std::abs(row.t_ms - t) >= kAttachWindowMs) return false;
      merge_track_row(merged, row);
      return true;
    });
    while (!pending_rows_.empty() && pending_rows_.front().t_ms < t - kSettleMs) pending_rows_.pop_front();
    return merged;
  }

  // ---- frames ----

  void frame_in(FrameMsg& frame) {
    write_frame(frame);
    std::lock_guard lock(shared_->spare_mutex);
    if (shared_->spare_buffers.size() < config_.spare_buffers + 2) {
      shared_->spare_buffers.push_back(std::move(frame.rgba));
    }
  }

  void write_frame(const FrameMsg& frame) {
    if (mode_ == RecordingMode::kOff || paused_until_) return;
    const double t = frame.t;
    if (part_) {
      const bool other_size = frame.width != part_->width || frame.height != part_->height;
      if (mode_ == RecordingMode::kAuto) {
        const std::int64_t next_pts = std::max<std::int64_t>(std::llround(t - part_->origin), part_->last_pts + 1);
        if (other_size || next_pts >= config_.chunk_length.count()) spawn_finisher(true);
      } else {
        if (t - recording_start_.value_or(t) >= static_cast<double>(config_.recording_length.count())) {
          go_idle();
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
      if (auto reason = disk_guard()) {
        halt_recording(*reason);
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
    if (auto injected = config_.writer_error_for_test ? config_.writer_error_for_test() : std::nullopt) {
      appended = std::unexpected(*injected);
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
      if (auto reason = disk_guard()) halt_recording(*reason);
    }
  }

  void writer_failed(const std::string& error) {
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
    spawn_finisher(is_auto);
    if (kept && step_started) {
      kept->started = false;
      step_ = kept;
    }
  }

  std::expected<std::unique_ptr<OpenPart>, std::string> open_part(double t, std::uint32_t width,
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
    const std::uint32_t bitrate =
        config_.bitrate ? config_.bitrate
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

  bool start_new_part(double t, std::uint32_t width, std::uint32_t height) {
    if (auto reason = disk_guard()) {
      halt_recording(*reason);
      return false;
    }
    auto opened = open_part(t, width, height);
    if (!opened) {
      halt_recording("couldn't start a recording: " + opened.error());
      return false;
    }
    spawn_finisher(false);
    part_ = std::move(*opened);
    last_disk_check_ = now();
    return true;
  }

  std::optional<std::string> disk_guard() {
    if (root_.native().find('\0') == std::string::npos) {
      if (auto free = config_.free_bytes(root_); free && *free < config_.min_free) {
        return fmt::format("only {:.1f} GB free on the disk", static_cast<double>(*free) / 1e9);
      }
    }
    const std::uint64_t pending = pending_bytes(root_);
    if (pending >= config_.backlog_limit) {
      return fmt::format("recordings waiting to upload hold {:.1f} GB, the {:.1f} GB limit",
                         static_cast<double>(pending) / 1e9, static_cast<double>(config_.backlog_limit) / 1e9);
    }
    return std::nullopt;
  }

  void halt_recording(const std::string& reason) {
    core::log_line(kRecorderLog, "recording paused: " + reason);
    if (mode_ == RecordingMode::kAuto) {
      spawn_finisher(true);
      paused_until_ = now() + config_.pause;
      shared_->active.store(false, std::memory_order_release);
      set_reason(reason);
      publish_status();
    } else {
      set_reason(reason);
      go_idle();
    }
  }

  void go_idle() {
    mode_ = RecordingMode::kOff;
    shared_->active.store(false, std::memory_order_release);
    step_.reset();
    spawn_finisher(true);
    recording_id_.reset();
    recording_start_.reset();
    part_number_ = 0;
    part_errors_ = 0;
    cut_ = false;
    publish_status();
  }

  void stop_all() {
    go_idle();
    for (Finisher& finisher : finishers_) {
      if (finisher.thread.joinable()) finisher.thread.join();
    }
    finishers_.clear();
    set_reason(std::nullopt);
    publish_status();
  }

  void spawn_finisher(bool last) {
    attach_track_rows();
    std::unique_ptr<OpenPart> part = std::move(part_);
    if (!part) {
      publish_status();
      return;
    }
    if (part->audio) {
      shared_->audio_on.store(false, std::memory_order_release);
      auto [reply, done] = core::oneshot<std::monostate>();
      if (audio_.send(AudioBegin{std::move(reply), std::nullopt, 0})) {
        (void)done.recv_for(config_.audio_close_wait);
      }
    }
    if (run_id_) chunk_seconds_ += std::max<double>(part->last_pts, 0) / 1000;
    if (step_ && step_->started) step_.reset();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      // "vz-recorder-finish", as the kernel keeps it.
      std::jthread thread = core::start_named_thread(
          "vz-recorder-fin", [part = std::move(part), shared = shared_, last, done](std::stop_token) mutable {
            struct MarkDone {
              std::atomic<bool>& done;
              ~MarkDone() { done.store(true); }
            } mark{*done};
            finish_recorded_part(std::move(part), std::move(shared), last);
          });
      finishers_.push_back(Finisher{std::move(thread), done});
    } catch (const std::system_error&) {
      core::log_line(kRecorderLog, "spawn finisher");
      std::abort();
    }
    publish_status();
  }

  fs::path root_;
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
  Json look_ = Json::object();
  std::string from_ = "call";
  std::deque<TrackRow> pending_rows_;
  std::vector<Finisher> finishers_;
  std::optional<Clock::time_point> paused_until_;
  Clock::time_point last_disk_check_;
  Clock::time_point last_publish_;
  std::optional<Clock::time_point> pending_measured_;
  std::uint64_t pending_ = 0;
  std::uint64_t frames_written_ = 0;
  std::uint64_t frames_dropped_ = 0;
};

}  // namespace

void finish_recorded_part(std::unique_ptr<OpenPart> part, std::shared_ptr<RecorderShared> shared, bool last) {
  std::optional<fs::path> result;
  std::error_code ignored;
  const RecorderClock clock;
  if (part->frames <= 1) {
    if (part->writer) std::move(*part->writer).cancel();
  } else {
    auto finished = std::move(*part->writer).finish();
    part->writer.reset();
    if (!finished) {
      core::log_line(kRecorderLog, "couldn't finish " + part->name + ": " + finished.error());
      auto rebuilt = finish_part(part->folder, last);
      if (rebuilt) {
        result = *rebuilt;
      } else if (rebuilt.error() == NotFinished::try_later) {
        // Its video and checkpoint files stay: the next start rebuilds it (a full disk, say).
        core::log_line(kRecorderLog, part->name + " stays for the next start to finish");
        return;
      }
    } else {
      const double seconds = std::max(static_cast<double>(std::max<std::int64_t>(part->last_pts, 0)) / 1000, 0.001);
      const bool student = std::any_of(part->rows.begin(), part->rows.end(), [](const auto& row) { return row && row->fade; });
      const Track track = build_track(part->pts, part->rows, part->width, part->height, student,
                                      static_cast<double>(part->frames) / seconds);
      if (auto saved = track.save(part->folder / "track.json"); !saved) {
        core::log_line(kRecorderLog, "couldn't write " + part->name + "/track.json: " + saved.error().message());
      }
      auto sealed = seal_part(part->folder, part->meta, part->frames, part->last_pts, local_timestamp(clock), false, last);
      if (sealed) {
        result = *sealed;
      } else {
        // The checkpoint files are still there: the next start rebuilds the part.
        core::log_line(kRecorderLog, "couldn't seal " + part->name + ": " + sealed.error().text);
        return;
      }
    }
  }
  if (!result) {
    fs::remove_all(part->folder, ignored);
    return;
  }
  std::lock_guard lock(shared->status_mutex);
  ++shared->status.finished_parts;
  shared->status.last_finished = *result;
}

// ---------------------------------------------------------------------------------------------
// Recorder

std::unique_ptr<Recorder> Recorder::start(const fs::path& root, RecorderConfig config) {
  std::unique_ptr<Recorder> recorder(new Recorder());
  recorder->shared_ = std::make_shared<RecorderShared>();
  auto [command_tx, command_rx] = core::channel<RecorderMsg>(kCommandChannelCapacity);
  auto [row_tx, row_rx] = core::channel<TrackRow>(kRowChannelCapacity);
  auto [audio_tx, audio_rx] = core::channel<AudioMsg>(kAudioChannelCapacity);
  recorder->commands_.emplace(std::move(command_tx));
  recorder->rows_.emplace(std::move(row_tx));
  recorder->audio_.emplace(audio_tx);
  // Thread names keep the 15 bytes the kernel stores: "vz-recorder-audio" becomes
  // "vz-recorder-aud".
  try {
    recorder->audio_thread_ = core::start_named_thread(
        "vz-recorder-aud", [rx = std::move(audio_rx), clock = config.clock](std::stop_token) mutable {
          audio_thread(std::move(rx), std::move(clock));
        });
  } catch (const std::system_error&) {
    core::log_line(kRecorderLog, "spawn recorder audio thread");
    std::abort();
  }
  try {
    auto state = std::make_shared<RecorderCore>(root, std::move(command_rx), std::move(row_rx),
                                                std::move(audio_tx), recorder->shared_, std::move(config));
    recorder->recorder_thread_ =
        core::start_named_thread("vz-recorder", [state](std::stop_token) { state->run(); });
  } catch (const std::system_error&) {
    core::log_line(kRecorderLog, "spawn recorder thread");
    std::abort();
  }
  return recorder;
}

std::unique_ptr<Recorder> Recorder::over_channels(core::ChannelSender<RecorderMsg> commands,
                                                  core::ChannelSender<AudioMsg> audio,
                                                  std::optional<core::ChannelSender<TrackRow>> rows,
                                                  std::chrono::milliseconds reply_wait) {
  std::unique_ptr<Recorder> recorder(new Recorder());
  recorder->shared_ = std::make_shared<RecorderShared>();
  recorder->commands_.emplace(std::move(commands));
  recorder->audio_.emplace(std::move(audio));
  recorder->rows_ = std::move(rows);
  recorder->reply_wait_ = reply_wait;
  return recorder;
}

Recorder::~Recorder() { shutdown(); }

void Recorder::send(RecorderMsg message) {
  if (commands_) (void)commands_->send(std::move(message));
}

void Recorder::send_and_wait(RecorderMsg message, core::OneshotReceiver<std::monostate> reply) {
  send(std::move(message));
  (void)reply.recv_for(reply_wait_);
}

void Recorder::stop() {
  // Before the stop message: nothing offered after these stores is queued.
  shared_->active.store(false);
  shared_->audio_on.store(false);
  auto [tx, rx] = core::oneshot<std::monostate>();
  send_and_wait(StopMsg{std::move(tx)}, std::move(rx));
}

void Recorder::delete_all() {
  shared_->active.store(false, std::memory_order_release);
  shared_->audio_on.store(false, std::memory_order_release);
  auto [tx, rx] = core::oneshot<std::monostate>();
  send_and_wait(DeleteAllMsg{std::move(tx)}, std::move(rx));
}

RecorderStatus Recorder::status() {
  RecorderStatus status;
  {
    std::lock_guard lock(shared_->status_mutex);
    status = shared_->status;
  }
  status.dropped += shared_->frames_refused.load();
  status.audio_dropped = shared_->audio_dropped.load();
  return status;
}

void Recorder::shutdown() {
  std::lock_guard lock(threads_mutex_);
  if (recorder_thread_.joinable()) {
    send(ExitMsg{});
    recorder_thread_.join();
  }
  if (audio_thread_.joinable()) {
    if (audio_) (void)audio_->send(AudioQuit{});
    audio_thread_.join();
  }
}

void Recorder::send_frame_to_recorder(std::span<const std::uint8_t> rgba, double t, std::uint32_t width,
                                      std::uint32_t height) {
  const std::size_t size = 4 * std::size_t(width) * height;
  if (!shared_->active.load(std::memory_order_acquire) || rgba.size() < size || !commands_) return;
  std::vector<std::uint8_t> buffer;
  {
    std::lock_guard lock(shared_->spare_mutex);
    if (!shared_->spare_buffers.empty()) {
      buffer = std::move(shared_->spare_buffers.back());
      shared_->spare_buffers.pop_back();
    }
  }
  buffer.assign(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(size));
  auto sent = commands_->try_send(FrameMsg{std::move(buffer), t, width, height});
  if (!sent) {
    shared_->frames_refused.fetch_add(1);
    if (auto* frame = std::get_if<FrameMsg>(&sent.error().value)) {
      std::lock_guard lock(shared_->spare_mutex);
      shared_->spare_buffers.push_back(std::move(frame->rgba));
    }
  }
}

bool Recorder::offer_track_row(const TrackRow& row) {
  // Rows offered after a stop cleared the flag belong to no part.
  if (!shared_->active.load(std::memory_order_acquire)) return false;
  return rows_ && rows_->try_send(row).has_value();
}

void Recorder::forward_mic_chunk(std::vector<float> samples, double t_ms, std::uint32_t rate) {
  if (!shared_->audio_on.load(std::memory_order_acquire) || !audio_) return;
  if (!audio_->try_send(AudioChunk{std::move(samples), t_ms, rate})) shared_->audio_dropped.fetch_add(1);
}

void Recorder::report_audio_devices(std::optional<DeviceInfo> devices) {
  if (audio_) (void)audio_->send(AudioDevices{std::move(devices)});
}

void Recorder::send_camera_label(std::string label) { send(SetCameraMsg{std::move(label)}); }

void Recorder::set_from(std::string label) {
  if (audio_) (void)audio_->send(AudioFrom{label});
  send(SetFromMsg{std::move(label)});
}

}  // namespace vz::collect
