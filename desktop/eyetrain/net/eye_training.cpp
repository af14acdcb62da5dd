#include "vz/eyetrain/eye_training.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "vz/core/atomic_write.h"
#include "vz/core/files.h"
#include "vz/core/json.h"
#include "vz/core/log.h"
#include "vz/engine/eye_measure.h"
#include "vz/engine/eye_take.h"
#include "vz/eyetrain/checkpoint.h"
#include "vz/eyetrain/eye_samples.h"
#include "vz/eyetrain/eye_scoring.h"
#include "vz/eyetrain/onnx_export.h"
#include "vz/eyetrain/starting_pack.h"
#include "vz/eyetrain/training_gate.h"
#include "vz/eyetrain/video_frames.h"

namespace vz::eyetrain {

namespace {

constexpr std::uint64_t kCheckpointEvery = 100;

using Failure = std::unexpected<std::string>;

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int32_t rounded_seconds(double s) { return static_cast<std::int32_t>(std::round(std::fmax(s, 0.0))); }

class Job {
 public:
  explicit Job(const EyeTrainingArgs& args) : args_(args), now_(args.now_s ? args.now_s : steady_seconds) {}

  std::expected<void, std::string> run();
  void finish_status() {
    if (!current()) return;
    args_.shared.progress->store(-1);
    args_.shared.eta_s->store(-1);
    args_.shared.training_paused->store(false);
  }

 private:
  bool current() const { return args_.shared.generation->load(std::memory_order_acquire) == args_.generation; }
  void set_progress(std::int32_t v) {
    if (current()) args_.shared.progress->store(v);
  }
  void set_eta(std::int32_t v) {
    if (current()) args_.shared.eta_s->store(v);
  }
  double elapsed() const { return std::fmax(now_() - start_, 0.0); }
  std::filesystem::path eye(const char* name) const { return args_.eye_dir / name; }
  std::filesystem::path model(const char* name) const { return args_.models_dir / name; }

  std::expected<void, std::string> train(EyeTrainer& trainer, double pass_s);
  std::expected<void, std::string> write_candidate(const std::string& bytes);
  std::expected<void, std::string> finish(bool kept, const std::string& why, const std::optional<engine::EyeScore>& c2,
                                          const std::optional<engine::EyeScore>& own);

  const EyeTrainingArgs& args_;
  std::function<double()> now_;
  double start_ = 0;
};

std::expected<void, std::string> Job::run() {
  // The starting pack is read only after the long sample pass: without it, do none of the work.
  const std::filesystem::path pack_path = model("eye_personal.safetensors");
  if (std::error_code missing; !std::filesystem::is_regular_file(pack_path, missing)) {
    if (!missing) missing = std::make_error_code(std::errc::no_such_file_or_directory);
    return Failure("reading " + pack_path.string() + ": " + missing.message());
  }
  const std::filesystem::path take_json = eye("take.json");
  auto text = core::read_file_capped(take_json, engine::kMaxTakeFileBytes);
  if (!text) return Failure("reading " + take_json.string() + ": " + text.error().message());
  auto take = engine::parse_take_json(*text);
  if (!take) return Failure(take.error());
  start_ = now_();

  EyeSampleContext samples;
  samples.take = *take;
  samples.progress = [this](float x) { set_progress(std::min(static_cast<std::int32_t>(60.0f * x), 999)); };
  auto read = decode_video_frames(eye("take.mp4"),
                                  [&](double t, std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgb) {
                                    return collect_eye_samples(samples, rgb, w, h, t);
                                  });
  if (!read) return Failure(read.error());
  const engine::EyePoints medians = engine::median_eye_points(samples.eye_points);
  const double pass_s = elapsed();
  set_progress(60);
  core::log_line(core::kAppLog,
                 fmt::format("eye training: {} at the camera, {} at the screen ({:.1f} s)",
                             samples.samples.crop_count(), samples.samples.screen_offsets.size(), elapsed()));
  if (auto waited = wait_while_busy(args_); !waited) return waited;

  auto pack = read_starting_pack(pack_path);
  if (!pack) return Failure(pack.error());
  if (auto even = anchor_count_error(pack->anchors); !even) return Failure(std::move(even.error().message));
  const WeightMap weights = std::move(pack->weights);
  // The library's first call, on this lowered thread, and only once there is something to train:
  // a job that ends earlier leaves no worker threads behind.
  through_training_gate([] { set_threads(kTrainingThreads); });
  close_eye_training_at_exit(TrainingMilestone::kLibraryLoaded);
  {
    GatedHolder<EyeTrainer> trainer;
    std::string refused;
    through_training_gate([&] {
      auto built = build_eye_trainer(weights, std::move(samples.samples), std::move(pack->anchors), args_.config);
      if (built) {
        trainer.reset(new EyeTrainer(std::move(*built)));
      } else {
        refused = std::move(built.error());
      }
    });
    if (!trainer) return Failure(refused);
    if (auto trained = train(*trainer, pass_s); !trained) return trained;

    if (!current()) return Failure(std::string(kStoppedText));
    auto bytes = through_training_gate(
        [&] { return export_eye_onnx(trainer->net.params, weights, model("eye_template.onnx")); });
    if (!bytes) return Failure(bytes.error());
    if (auto written = write_candidate(*bytes); !written) return written;
  }  // the trainer and its tensors go before the scoring runs

  if (auto waited = wait_while_busy(args_); !waited) return waited;
  set_progress(940);
  set_eta(rounded_seconds(2 * pass_s));
  auto c2 = score_eye_model(*take, eye("take.mp4"), model("eye_contact.onnx"), args_.models_dir, medians);
  if (!c2) return Failure(c2.error());
  set_progress(970);
  set_eta(rounded_seconds(pass_s));
  auto own = score_eye_model(*take, eye("take.mp4"), eye("candidate.onnx"), args_.models_dir, medians);
  if (!own) return Failure(own.error());
  const auto [kept, why] = engine::eyetune_verdict(*c2, *own);
  return finish(kept, why, *c2, *own);
}

std::expected<void, std::string> Job::train(EyeTrainer& trainer, double pass_s) {
  const ResumeOutcome resumed = through_training_gate([&] { return load_checkpoint(trainer, eye("train.ckpt")); });
  switch (resumed.index()) {
    case 1:
      core::log_line(core::kAppLog, fmt::format("eye training picks up at step {}", std::get<Resumed>(resumed).step));
      break;
    case 2:
      core::log_line(core::kAppLog, "the eye training checkpoint didn't load (" +
                                        std::get<ResumeFailed>(resumed).cause + "); from the start");
      break;
    default: break;
  }
  set_progress(80);
  const std::uint64_t total = trainer.config.steps;
  const std::uint64_t total_at_least_one = std::max<std::uint64_t>(total, 1);
  double step_seconds = 0;
  std::uint64_t timed = 0;
  bool first = true;
  while (trainer.step < total) {
    if (auto waited = wait_while_busy(args_); !waited) return waited;
    const double began = now_();
    if (auto loss = through_training_gate([&] { return train_step(trainer); }); !loss) return Failure(loss.error());
    if (first) close_eye_training_at_exit(TrainingMilestone::kFirstStep);
    if (!current()) return Failure(std::string(kStoppedText));
    set_progress(static_cast<std::int32_t>(
        std::min<std::uint64_t>(80 + std::min(trainer.step, total_at_least_one) * 860 / total_at_least_one, 999)));
    if (!first) {
      step_seconds += std::fmax(now_() - began, 0.0);
      ++timed;
      if (timed >= 10) {
        const double left =
            static_cast<double>(total_at_least_one > trainer.step ? total_at_least_one - trainer.step : 0);
        set_eta(rounded_seconds(2 * pass_s + step_seconds / static_cast<double>(timed) * left));
      }
    }
    first = false;
    if (trainer.step % kCheckpointEvery == 0 && trainer.step < total) {
      if (auto saved = through_training_gate([&] { return save_checkpoint(trainer, eye("train.ckpt")); }); !saved) {
        core::log_line(core::kAppLog, "eye training checkpoint: " + saved.error());
      }
    }
  }
  return {};
}

std::expected<void, std::string> Job::write_candidate(const std::string& bytes) {
  // Under the file lock, after a last generation check: a deletion that came during the export
  // has taken the eye folder, and the candidate must not bring it back.
  std::lock_guard lock(*args_.shared.file_lock);
  if (!current()) return Failure(std::string(kStoppedText));
  std::error_code error;
  if (!std::filesystem::is_directory(args_.eye_dir, error)) return Failure(std::string(kStoppedText));
  // Through a temporary file: a crash must not leave a truncated candidate behind.
  if (auto written = core::write_atomic(eye("candidate.onnx"), bytes, 0644, false); !written) {
    return Failure("writing candidate.onnx: " + written.error().message());
  }
  return {};
}

std::expected<void, std::string> Job::finish(bool kept, const std::string& why,
                                             const std::optional<engine::EyeScore>& c2,
                                             const std::optional<engine::EyeScore>& own) {
  // From the generation check to the last file change under the file lock: a deletion that comes in
  // between waits, and one that came before leaves nothing for this job to write.
  std::lock_guard lock(*args_.shared.file_lock);
  if (!current()) return Failure(std::string(kStoppedText));
  core::log_line(core::kAppLog, fmt::format("eye training done in {:.0f} s; {}", elapsed(), why));
  (void)core::write_atomic(eye("result.json"), eye_result_json(kept, why, c2, own, elapsed()), 0644, false);
  std::error_code ignored;
  std::filesystem::remove(eye("train.ckpt"), ignored);
  if (kept) {
    std::error_code error;
    std::filesystem::rename(eye("candidate.onnx"), eye("eye_contact_personal.onnx"), error);
    if (error) return Failure(error.message());
  } else {
    std::filesystem::remove(eye("candidate.onnx"), ignored);
  }
  return {};
}

// Utility work: a lower priority and the batch scheduling class for this thread alone, set first
// so that the library's worker threads, made here later, inherit both.
void lower_priority() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, 10);
  sched_param param{};
  (void)::sched_setscheduler(0, SCHED_BATCH, &param);
}

core::Json score_json(const std::optional<engine::EyeScore>& score) {
  if (!score) return nullptr;
  core::Json j = core::Json::object();
  j["screen"] = core::json_f32(score->screen);
  j["cam_moved"] = core::json_f32(score->camera);
  j["frames"] = score->held_out;
  return j;
}

}  // namespace

std::expected<void, std::string> wait_while_busy(const EyeTrainingArgs& args) {
  const auto stopped = [&] { return args.shared.generation->load(std::memory_order_acquire) != args.generation; };
  if (args.busy && args.busy()) {
    do {
      if (stopped()) return Failure(std::string(kStoppedText));
      args.shared.training_paused->store(true);
      std::this_thread::sleep_for(args.busy_sleep);
    } while (args.busy());
  }
  args.shared.training_paused->store(false);
  if (stopped()) return Failure(std::string(kStoppedText));
  return {};
}

std::string eye_result_json(bool kept, const std::string& why, const std::optional<engine::EyeScore>& c2,
                            const std::optional<engine::EyeScore>& own, double seconds) {
  core::Json j = core::Json::object();
  j["kept"] = kept;
  j["why"] = why;
  j["c2"] = score_json(c2);
  j["own"] = score_json(own);
  j["seconds"] = std::isfinite(seconds) ? core::Json(seconds) : core::Json(nullptr);
  return core::to_compact_json(j);
}

void run_eye_training(const EyeTrainingArgs& args) {
  Job job(args);
  std::string failure;
  try {
    lower_priority();
    auto done = job.run();
    if (done) {
      job.finish_status();
      return;
    }
    failure = done.error();
  } catch (...) {
    failure = core::describe_exception(std::current_exception());
  }
  job.finish_status();
  if (failure == kStoppedText) {
    core::log_line(core::kAppLog, "eye training stopped (a new take, or deleted)");
  } else {
    core::log_line(core::kAppLog, "eye training failed: " + failure);
  }
}

}  // namespace vz::eyetrain
