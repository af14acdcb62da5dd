// Finishing ended parts: the recorder thread hands each ended part to a "vz-recorder-fin" thread,
// which finishes the video, writes track.json and seals the folder.
#include <algorithm>
#include <cstdlib>

#include "recorder_core.h"
#include "vz/collect/recorder/recorder_log.h"
#include "vz/collect/recorder/recover.h"
#include "vz/collect/recorder/seal.h"
#include "vz/core/log.h"
#include "vz/core/thread.h"

namespace vz::collect {

namespace fs = std::filesystem;

void RecorderCore::spawn_finisher(PartEnd end) {
  const bool last = end == PartEnd::kLastOfRecording;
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
      } else if (rebuilt.error() == NotFinished::kTryLater) {
        // Its video and checkpoint files stay: the next start rebuilds it (a full disk, say).
        core::log_line(kRecorderLog, part->name + " stays for the next start to finish");
        return;
      }
    } else {
      const double seconds = std::max(static_cast<double>(std::max<std::int64_t>(part->last_pts, 0)) / 1000, 0.001);
      const bool student = any_fade(*part);
      const Track track = build_track(part->pts, part->rows, part->width, part->height, student,
                                      static_cast<double>(part->frames) / seconds);
      if (auto saved = track.save(part->folder / "track.json"); !saved) {
        core::log_line(kRecorderLog, "couldn't write " + part->name + "/track.json: " + saved.error().message());
      }
      auto sealed =
          seal_part(part->folder, part->meta, part->frames, part->last_pts, local_timestamp(clock), false, last);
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

}  // namespace vz::collect
