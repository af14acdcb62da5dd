#include "vz/backend/eye_takes.h"

#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <system_error>

#include "vz/core/atomic_write.h"
#include "vz/core/log.h"
#include "vz/core/thread.h"
#include "vz/engine/eye_measure.h"

namespace vz::backend {

namespace {

constexpr double kOpenEnd = std::numeric_limits<double>::max();
constexpr double kRecordMatchMs = 2;

void log(const std::string& text) { core::log_line(core::kAppLog, text); }

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

bool regular_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

double last_frame_time(const OpenTake& take) { return take.frame_times.empty() ? 0.0 : take.frame_times.back(); }

void void_seg(engine::Seg& seg) {
  seg.kind = engine::SegKind::kWait;
  seg.dot.reset();
}

std::string summary_text(const engine::EyeSummary& s, const engine::Take& take) {
  std::string segs;
  for (const engine::Seg& seg : take.segs) {
    if (!segs.empty()) segs += ", ";
    segs += fmt::format("{} {}-{}", engine::seg_kind_name(seg.kind), seg.from_ms, seg.to_ms);
  }
  return fmt::format(
      "eye take seconds={} frames={} face={} cam_open={} cam_spread={} turn_open={} turn_spread={} screen_open={} "
      "screen_off={} dot_follow={} parts [{}]",
      s.seconds, s.frames, s.face, s.cam_open, s.cam_spread, s.turn_open, s.turn_spread, s.screen_open, s.screen_off,
      s.dot_follow, segs);
}

}  // namespace

EyeTakes::EyeTakes(std::filesystem::path eye_dir, std::filesystem::path models_dir, EyeTrainingJob job)
    : eye_dir_(std::move(eye_dir)), models_dir_(std::move(models_dir)), job_(std::move(job)) {
  finish_interrupted_keep();
}

void EyeTakes::finish_interrupted_keep() {
  // A kept take is take.mp4 with its take.json. A keep drops the old take.json first and moves
  // the new take.json in last, so take.mp4 without a take.json is a keep that died half way: the
  // new take is still in the temporary files, or its video already moved.
  if (!regular_file(file("take.mp4")) || regular_file(file("take.json")) || !regular_file(file("take.tmp.json"))) {
    return;
  }
  if (auto moved = move_take_files(); !moved) log(moved.error());
}

TextResult EyeTakes::move_take_files() {
  for (auto [from, to] : {std::pair{"take.tmp.mp4", "take.mp4"}, std::pair{"take.tmp.json", "take.json"}}) {
    if (std::string_view(from) == "take.tmp.mp4" && !regular_file(file(from))) continue;  // moved already
    std::error_code error;
    std::filesystem::rename(file(from), file(to), error);
    if (error) return std::unexpected(file(from).string() + ": " + error.message());
  }
  (void)core::sync_dir(eye_dir_);
  return {};
}

TextResult EyeTakes::begin() {
  std::error_code error;
  std::filesystem::create_directories(eye_dir_, error);
  if (error) return std::unexpected(eye_dir_.string() + ": " + error.message());
  std::lock_guard lock(take_lock_);
  if (take_ && !take_->failure) {
    take_->pause();
    collecting.store(true, std::memory_order_release);
    return {};
  }
  take_.reset();  // a failed take's writer is abandoned with it
  remove_quietly(file("take.tmp.mp4"));
  take_.emplace();
  collecting.store(true, std::memory_order_release);
  return {};
}

void EyeTakes::on_video_frame(std::span<const uint8_t> rgba, double t_ms, uint32_t width, uint32_t height) {
  if (!collecting.load(std::memory_order_acquire)) return;
  std::lock_guard lock(take_lock_);
  if (!take_ || take_->failure) return;
  OpenTake& take = *take_;
  if (!take.writer) {
    auto writer =
        collect::Writer::create(file("take.tmp.mp4"), width, height, 30, collect::WriterConfig{16'000'000, 60, true});
    if (!writer) {
      take.failure = writer.error();
      return;
    }
    take.writer.emplace(std::move(*writer));
    take.phase = TakePhase::kRecording;
    take.origin_ms = t_ms;
    take.width = width;
    take.height = height;
  } else if (take.phase == TakePhase::kPaused) {
    take.phase = TakePhase::kRecording;
    take.origin_ms = take.frame_times.empty() ? t_ms : t_ms - (take.frame_times.back() + kEyeTakeResumeGapMs);
  }
  if (width != take.width || height != take.height) {
    take.failure = std::string(kCameraChangedSizeText);
    return;
  }
  const double t = std::trunc(t_ms - take.origin_ms);
  if (!take.frame_times.empty() && !(t > take.frame_times.back())) return;
  if (t > kEyeTakeLimitMs) {
    collecting.store(false, std::memory_order_release);
    return;
  }
  auto appended = take.writer->try_append(rgba, static_cast<int64_t>(t));
  if (!appended)
    take.failure = appended.error();
  else if (*appended)
    take.frame_times.push_back(t);
}

void EyeTakes::on_tracked_frame(double t_ms, std::optional<std::span<const float>> landmarks) {
  if (!collecting.load(std::memory_order_acquire)) return;
  std::lock_guard lock(take_lock_);
  if (!take_ || take_->phase != TakePhase::kRecording) return;
  EyeRecord record{t_ms - take_->origin_ms, std::nullopt};
  if (landmarks) record.landmarks.emplace(landmarks->begin(), landmarks->end());
  take_->records.push_back(std::move(record));
}

TextResult EyeTakes::mark(engine::SegKind kind, const std::optional<engine::DotPath>& dot,
                          const std::optional<engine::ScreenPoint>& screen) {
  std::lock_guard lock(take_lock_);
  if (!take_) return std::unexpected(std::string(kNoEyeTakeText));
  const double t = last_frame_time(*take_);
  if (!take_->segs.empty()) take_->segs.back().to_ms = t;
  take_->segs.push_back(engine::Seg{t, kOpenEnd, kind, dot});
  if (screen) take_->screen = screen;
  return {};
}

void EyeTakes::pause() {
  collecting.store(false, std::memory_order_release);
  std::lock_guard lock(take_lock_);
  if (!take_) return;
  const double t = last_frame_time(*take_);
  if (!take_->segs.empty()) {
    void_seg(take_->segs.back());
    take_->segs.back().to_ms = t;
  }
  take_->segs.push_back(engine::Seg{t, kOpenEnd, engine::SegKind::kWait, std::nullopt});
  take_->pause();
}

void EyeTakes::rewind(std::string_view word) {
  std::lock_guard lock(take_lock_);
  if (!take_) return;
  std::vector<engine::Seg>& segs = take_->segs;
  using engine::SegKind;
  if (word == "last") {
    for (auto seg = segs.rbegin(); seg != segs.rend(); ++seg) {
      if (seg->kind != SegKind::kWait) {
        void_seg(*seg);
        break;
      }
    }
    return;
  }
  auto void_kinds = [&](SegKind a, SegKind b) {
    for (engine::Seg& seg : segs) {
      if (seg.kind == a || seg.kind == b) void_seg(seg);
    }
  };
  if (word == "turn")
    void_kinds(SegKind::kTurn, SegKind::kTurn);
  else if (word == "camera")
    void_kinds(SegKind::kCamera, SegKind::kCamera);
  else if (word == "screen")
    void_kinds(SegKind::kDot, SegKind::kScreen);
}

engine::Take EyeTakes::build_take(OpenTake& open) {
  const double end = open.frame_times.empty() ? 0.0 : open.frame_times.back() + 1;
  if (!open.segs.empty()) open.segs.back().to_ms = std::min(open.segs.back().to_ms, end);
  engine::Take take;
  take.w = open.width;
  take.h = open.height;
  take.end_ms = end;
  take.segs = open.segs;
  take.screen = open.screen;
  take.frames.reserve(open.frame_times.size());
  auto record = open.records.begin();
  for (double t : open.frame_times) {
    // Records and frame times both increase: one pass finds the first record at or after t - 2.
    while (record != open.records.end() && record->t_ms < t - kRecordMatchMs) ++record;
    if (record == open.records.end() || !(std::abs(record->t_ms - t) < kRecordMatchMs)) continue;
    take.frames.push_back(engine::TakeFrame{t, record->landmarks});
  }
  return take;
}

TextResult EyeTakes::write_take(const engine::Take& take) {
  const std::filesystem::path path = file("take.tmp.json");
  auto written = core::write_atomic(path, engine::take_json(take), 0644, false);
  if (!written) return std::unexpected(path.string() + ": " + written.error().message());
  return {};
}

std::expected<engine::EyeSummary, std::string> EyeTakes::end() {
  collecting.store(false, std::memory_order_release);
  std::lock_guard lock(take_lock_);
  if (!take_) return std::unexpected(std::string(kNoEyeTakeText));
  if (take_->failure) {
    std::string failure = *take_->failure;
    take_.reset();
    return std::unexpected(std::move(failure));
  }
  if (!take_->writer) {
    take_.reset();
    return engine::EyeSummary{};
  }
  take_->pause();
  const engine::Take take = build_take(*take_);
  if (auto written = write_take(take); !written) return std::unexpected(written.error());
  const engine::EyeSummary summary = engine::take_summary(take);
  log(summary_text(summary, take));
  return summary;
}

TextResult EyeTakes::keep(bool keep_it, std::function<bool()> busy) {
  collecting.store(false, std::memory_order_release);
  std::optional<OpenTake> moved;
  {
    std::lock_guard lock(take_lock_);
    moved = std::exchange(take_, std::nullopt);
  }
  if (!keep_it) {
    moved.reset();
    remove_quietly(file("take.tmp.mp4"));
    remove_quietly(file("take.tmp.json"));
    return {};
  }
  if (moved) {
    if (moved->failure) return std::unexpected(*moved->failure);
    if (moved->writer) {
      auto finished = std::move(*moved->writer).finish();
      moved->writer.reset();
      if (!finished) return std::unexpected(finished.error());
      if (auto written = write_take(build_take(*moved)); !written) return written;
    }
  }
  if (!regular_file(file("take.tmp.mp4")) || !regular_file(file("take.tmp.json"))) {
    return std::unexpected(std::string(kNoEyeTakeToKeepText));
  }
  {
    // A deletion must not find half of a kept take.
    std::lock_guard files(file_lock_);
    generation.fetch_add(1);
    progress.store(-1);
    eta_s.store(-1);
    // The old take.json goes first: the take.mp4 beside it is never taken for the new take's.
    for (const char* name : {"take.json", "eye_contact_personal.onnx", "train.ckpt", "result.json", "candidate.onnx"}) {
      remove_quietly(file(name));
    }
    if (auto moved = move_take_files(); !moved) return moved;
  }
  start_training(std::move(busy));
  return {};
}

void EyeTakes::discard() {
  collecting.store(false, std::memory_order_release);
  {
    std::lock_guard lock(take_lock_);
    take_.reset();
  }
  remove_quietly(file("take.tmp.mp4"));
  remove_quietly(file("take.tmp.json"));
}

EyeStatus EyeTakes::status() {
  const int32_t p = progress.load();
  const int32_t eta = eta_s.load();
  const bool running = p != -1;
  EyeStatus s;
  s.take = regular_file(file("take.mp4")) && regular_file(file("take.json"));
  if (running) s.training = static_cast<float>(p) / 1000.0f;
  if (running && eta != -1) s.eta_s = static_cast<uint32_t>(eta);
  s.paused = running && training_paused.load();
  s.own = regular_file(file("eye_contact_personal.onnx"));
  s.fitted = !running && s.take && regular_file(file("result.json"));
  s.untrainable = s.take && !running && !s.fitted && !can_train();
  return s;
}

bool EyeTakes::can_train() const { return regular_file(models_dir_ / kEyeStartingPack); }

void EyeTakes::train_if_needed(std::function<bool()> busy) {
  const bool saved = regular_file(file("take.mp4")) && regular_file(file("take.json"));
  if (saved && !regular_file(file("result.json")) && progress.load() == -1) start_training(std::move(busy));
}

void EyeTakes::start_training(std::function<bool()> busy) {
  // Without the starting weights every run would decode the whole take and then fail: run none.
  if (!can_train()) {
    if (!told_untrainable.exchange(true)) {
      log(fmt::format("eye training can't run: {} is missing", (models_dir_ / kEyeStartingPack).string()));
    }
    return;
  }
  const uint64_t g = generation.fetch_add(1) + 1;
  progress.store(0);
  eta_s.store(-1);
  training_paused.store(false);
  EyeTrainingJob job;
  {
    std::lock_guard lock(job_lock_);
    job = job_;
  }
  EyeTrainingRun run{eye_dir_, models_dir_, shared_from_this(), std::move(busy), g};
  try {
    core::start_detached_thread("eye-train", [job = std::move(job), run = std::move(run)] { job(run); });
  } catch (const std::exception& error) {
    log(std::string("eye training didn't start: ") + error.what());
    progress.store(-1);  // a later tick tries again
  }
}

std::filesystem::path EyeTakes::eye_model_path() const {
  const std::filesystem::path personal = file("eye_contact_personal.onnx");
  return regular_file(personal) ? personal : models_dir_ / "eye_contact.onnx";
}

void EyeTakes::remove_everything() {
  collecting.store(false, std::memory_order_release);
  {
    std::lock_guard lock(take_lock_);
    take_.reset();
  }
  std::lock_guard files(file_lock_);
  generation.fetch_add(1);
  progress.store(-1);
  eta_s.store(-1);
  std::error_code ignored;
  std::filesystem::remove_all(eye_dir_, ignored);
}

void EyeTakes::set_training_job(EyeTrainingJob job) {
  std::lock_guard lock(job_lock_);
  job_ = std::move(job);
}

void EyeTakes::with_writer_for_test(const std::function<void(collect::Writer&)>& body) {
  std::lock_guard lock(take_lock_);
  if (take_ && take_->writer) body(*take_->writer);
}

std::optional<std::pair<std::vector<double>, std::vector<engine::Seg>>> EyeTakes::take_state_for_test() {
  std::lock_guard lock(take_lock_);
  if (!take_) return std::nullopt;
  return std::pair{take_->frame_times, take_->segs};
}

}  // namespace vz::backend
