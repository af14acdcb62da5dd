#include "vz/collect/upload/clip_cutter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "vz/collect/media/video_reader.h"
#include "vz/collect/media/writer.h"
#include "vz/core/thread.h"

namespace vz::collect {
namespace {

namespace fs = std::filesystem;

// A gap between windows longer than this is skipped by seeking instead of being decoded.
constexpr double kSeekGapMs = 3000;
// Threads of each clip's encoder (frame threads: the stream's settings stay as they are).
constexpr std::uint32_t kClipEncoderThreads = 8;

struct Cut {
  std::span<const double> times;
  fs::path clip;
  std::uint64_t counter = 0;
  std::optional<Writer> writer;
};

bool near_a_time(std::span<const double> times, double t) {
  auto it = std::ranges::lower_bound(times, t - kClipMatchMs);
  return it != times.end() && std::abs(*it - t) < kClipMatchMs;
}

// Finishes the clips' writers on threads of their own, so that the next window is being read
// while the last frames of the one before are encoded and its file is closed.
class Finishers {
 public:
  ~Finishers() { (void)wait_all(); }

  // Hands the cut's writer, if any, to a finisher; finishes it here when no thread can be had.
  std::expected<void, std::string> finish(Cut& cut) {
    if (!cut.writer) return {};
    auto job = std::make_unique<Job>();
    job->writer.emplace(std::move(*cut.writer));
    cut.writer.reset();
    try {
      Job* running = job.get();
      job->thread = core::start_named_thread("vz-clip-finish", [running](std::stop_token) {
        running->result = std::move(*running->writer).finish();
        running->writer.reset();
        running->done.store(true, std::memory_order_release);
      });
    } catch (const std::system_error&) {
      return std::move(*job->writer).finish();
    }
    jobs_.push_back(std::move(job));
    return failed_so_far();
  }

  // The first failure among the finishers that are done.
  std::expected<void, std::string> failed_so_far() {
    for (const auto& job : jobs_) {
      if (job->done.load(std::memory_order_acquire) && !job->result) return job->result;
    }
    return {};
  }

  // Waits for every finisher; the first failure, in the order of the clips.
  std::expected<void, std::string> wait_all() {
    std::expected<void, std::string> first;
    for (const auto& job : jobs_) {
      if (job->thread.joinable()) job->thread.join();
      if (first && !job->result) first = job->result;
    }
    jobs_.clear();
    return first;
  }

 private:
  struct Job {
    std::optional<Writer> writer;
    std::expected<void, std::string> result;
    std::atomic<bool> done{false};
    std::jthread thread;
  };
  std::vector<std::unique_ptr<Job>> jobs_;
};

// "reading {raw}: {why}", without the reader's own copy of the path.
std::string reading_error(const fs::path& raw, std::string why) {
  const std::string prefix = raw.string() + ": ";
  if (why.starts_with(prefix)) why.erase(0, prefix.size());
  return "reading " + raw.string() + ": " + why;
}

// The clip's rows of one column; an empty column stays empty, a short one clears `whole`.
template <typename T>
std::vector<T> rows_from(const std::vector<T>& column, std::uint64_t start, bool& whole) {
  if (column.empty()) return {};
  if (column.size() < start || column.size() - start < kClipFrames) {
    whole = false;
    return {};
  }
  return std::vector<T>(column.begin() + static_cast<std::ptrdiff_t>(start),
                        column.begin() + static_cast<std::ptrdiff_t>(start + kClipFrames));
}

}  // namespace

std::uint32_t clip_fps(std::span<const double> times) {
  if (times.size() < 2) return 30;
  const double span = times.back() - times.front();
  const double fps = std::round(static_cast<double>(times.size() - 1) * 1000.0 / span);
  // Times that don't increase give no rate to speak of: the usual one.
  if (!(span > 0) || !std::isfinite(fps)) return 30;
  return static_cast<std::uint32_t>(std::clamp(fps, 1.0, 1000.0));
}

std::expected<std::vector<std::uint64_t>, std::string> cut_clips(const fs::path& folder, const Track& track,
                                                                 std::span<const Window> windows) {
  std::error_code ignored;
  fs::create_directories(folder / "clips", ignored);
  const fs::path raw = folder / "raw.mp4";
  const std::vector<double>& pts = track.cols.pts_ms;

  std::vector<Cut> cuts;
  cuts.reserve(windows.size());
  double first = std::numeric_limits<double>::infinity();
  double last = -std::numeric_limits<double>::infinity();
  for (const Window& window : windows) {
    Cut cut;
    const std::uint64_t begin = std::min<std::uint64_t>(window.start, pts.size());
    const std::uint64_t end = std::min<std::uint64_t>(begin + kClipFrames, pts.size());
    cut.times = std::span(pts).subspan(begin, end - begin);
    cut.clip = folder / (window.clip ? *window.clip : std::string("clips/x.mp4"));
    if (!cut.times.empty()) {
      if (first == std::numeric_limits<double>::infinity()) first = cut.times.front();
      last = std::max(last, cut.times.back());
    }
    cuts.push_back(std::move(cut));
  }
  std::vector<std::uint64_t> counters(cuts.size(), 0);
  if (cuts.empty() || last < first) return counters;

  const double from_ms = std::floor(std::max(first - 100.0, 0.0));
  const double until_ms = std::ceil(last) + 100.0;

  auto reader = VideoReader::open(raw);
  if (!reader) return std::unexpected(reader.error());
  Finishers finishers;  // on an error, waited for as the cut ends; their own errors give way
  if (auto sought = reader->seek(from_ms); !sought) return std::unexpected(reading_error(raw, sought.error()));

  std::size_t at = 0;
  double seen_until = -std::numeric_limits<double>::infinity();  // the last window time passed
  // Moves to the next window that has times (one without can never match: counter 0). When it
  // starts well after every frame of the windows before it, the reader seeks there rather than
  // decoding the gap; no frame it could take was decoded before, so none is taken twice.
  const auto next_window = [&](bool advance) -> std::expected<void, std::string> {
    if (advance) seen_until = std::max(seen_until, cuts[at++].times.back());
    while (at < cuts.size() && cuts[at].times.empty()) ++at;
    if (at == cuts.size() || !std::isfinite(seen_until)) return {};
    const double start = cuts[at].times.front() - 100.0;
    if (start - seen_until > kSeekGapMs) {
      if (auto sought = reader->seek(std::floor(start)); !sought)
        return std::unexpected(reading_error(raw, sought.error()));
    }
    return {};
  };
  if (auto moved = next_window(false); !moved) return std::unexpected(moved.error());
  while (at < cuts.size()) {
    auto next = reader->next();
    if (!next) return std::unexpected(reading_error(raw, next.error()));
    if (!*next) break;
    const double t = **next;
    if (t >= until_ms) break;
    if (t < from_ms) continue;

    while (at < cuts.size() && t > cuts[at].times.back() + kClipMatchMs) {
      if (auto done = finishers.finish(cuts[at]); !done) return std::unexpected(done.error());
      if (auto next = next_window(true); !next) return std::unexpected(next.error());
    }
    if (at == cuts.size()) break;
    Cut& cut = cuts[at];
    if (!near_a_time(cut.times, t)) continue;

    auto picture = reader->yuv();
    if (!picture) return std::unexpected(reading_error(raw, picture.error()));
    if (!cut.writer) {
      const std::uint32_t fps = clip_fps(cut.times);
      const std::uint64_t bits = std::uint64_t{picture->width} * picture->height * fps;
      const WriterConfig config{static_cast<std::uint32_t>(std::min<std::uint64_t>(bits, UINT32_MAX)), 1, false,
                                kClipEncoderThreads};
      fs::remove(cut.clip, ignored);
      auto writer = Writer::create(cut.clip, picture->width, picture->height, fps, config);
      if (!writer) return std::unexpected(writer.error());
      cut.writer.emplace(std::move(*writer));
    }
    auto ready = cut.writer->wait_ready();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected("the clip encoder stalled");
    auto appended = cut.writer->append_yuv(*picture, std::llround(t - cut.times.front()));
    if (!appended) return std::unexpected("append: " + appended.error());
    if (!*appended) return std::unexpected("the clip encoder stalled");

    counters[at] = ++cut.counter;
    if (cut.counter == cut.times.size()) {
      if (auto done = finishers.finish(cut); !done) return std::unexpected(done.error());
      if (auto next = next_window(true); !next) return std::unexpected(next.error());
    }
  }
  for (Cut& cut : cuts) {
    if (auto done = finishers.finish(cut); !done) return std::unexpected(done.error());
  }
  if (auto done = finishers.wait_all(); !done) return std::unexpected(done.error());
  return counters;
}

std::expected<Track, std::string> clip_track(const Track& track, std::uint64_t start) {
  const TrackCols& from = track.cols;
  Track clip;
  clip.version = track.version;
  clip.fps = track.fps;
  clip.w = track.w;
  clip.h = track.h;
  clip.student = track.student;
  clip.n = kClipFrames;
  TrackCols& to = clip.cols;
  bool whole = !from.pts_ms.empty();
  to.pts_ms = rows_from(from.pts_ms, start, whole);
  to.head = rows_from(from.head, start, whole);
  to.head_p = rows_from(from.head_p, start, whole);
  to.crop_x = rows_from(from.crop_x, start, whole);
  to.fade = rows_from(from.fade, start, whole);
  to.face = rows_from(from.face, start, whole);
  to.yaw = rows_from(from.yaw, start, whole);
  to.pitch = rows_from(from.pitch, start, whole);
  to.roll = rows_from(from.roll, start, whole);
  to.face_h = rows_from(from.face_h, start, whole);
  to.cx = rows_from(from.cx, start, whole);
  to.cy = rows_from(from.cy, start, whole);
  to.face_luma = rows_from(from.face_luma, start, whole);
  to.bg_luma = rows_from(from.bg_luma, start, whole);
  to.motion = rows_from(from.motion, start, whole);
  to.hand = rows_from(from.hand, start, whole);  // stays empty when the recording has none
  if (!whole) {
    return std::unexpected("the track has no " + std::to_string(kClipFrames) + " rows from frame " +
                           std::to_string(start));
  }
  const double t0 = to.pts_ms.front();
  for (double& t : to.pts_ms) t = round_to(t - t0, 1);
  clip.place = track.place;
  return clip;
}

fs::path clip_track_path(const fs::path& clip) {
  fs::path out = clip;
  out.replace_extension("track.json");
  return out;
}

std::expected<void, std::error_code> save_clip_track(const Track& track, std::uint64_t start, const fs::path& clip) {
  auto made = clip_track(track, start);
  if (!made) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return made->save(clip_track_path(clip));
}

}  // namespace vz::collect
