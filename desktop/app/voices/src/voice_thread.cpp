#include "vz/voices/voice_thread.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <shared_mutex>
#include <string>

#include "vz/core/log.h"
#include "vz/core/thread.h"
#include "vz/engine/resample.h"
#include "vz/voices/denoiser.h"
#include "vz/voices/inference_gate.h"
#include "vz/voices/step_turn.h"

namespace vz::voices {

int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

Result<VoiceLengths> voice_lengths(const RvcOptions& options) {
  auto g = window_geometry(options);
  if (!g) return std::unexpected(g.error());
  VoiceLengths l;
  l.block = std::size_t{options.block_ms} * 48;
  l.block16 = std::size_t{options.block_ms} * 16;
  l.crossfade = std::size_t{options.crossfade_ms} * 48;
  l.search = std::size_t{options.search_ms} * 48;
  l.window_len = g->window_len;
  l.frames = g->frames;
  l.skip = g->skip;
  l.history = g->out_frames;
  l.hold = (200 + std::max(options.block_ms, 1u) - 1) / std::max(options.block_ms, 1u);
  l.bins = l.crossfade == 0 ? 0 : l.crossfade / 2 + 1;
  l.denoise = options.denoise && l.block % Denoiser::kFrame == 0;
  return l;
}

namespace {

constexpr uint32_t kInnerRate = 48000;

double level_db(const float* x, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
  return 10.0 * std::log10(1e-30 + sum / static_cast<double>(n));
}

// Everything one conversion thread owns.
class Converter {
 public:
  Converter(std::unique_ptr<VoiceModel> model, const RvcOptions& options, const VoiceLengths& lengths,
            std::shared_ptr<VoiceStats> stats, VoiceClock clock)
      : model_(std::move(model)),
        options_(options),
        len_(lengths),
        stats_(std::move(stats)),
        clock_(std::move(clock)),
        crossfade_(lengths.crossfade) {
    window_.assign(len_.window_len, 0.0f);
    tail_.assign(len_.crossfade, 0.0f);
    result_.reserve(len_.crossfade + len_.search + len_.block);
    restart_stream();
  }

  void handle(VoiceJob& job) {
    if (auto* reset = std::get_if<VoiceJob::Reset>(&job.job)) {
      sequence_ = reset->sequence;
      restart_stream();
      input_resampler_.reset();
      output_resampler_.reset();
      started_ = false;
      first_piece_ = true;
      return;
    }
    auto& block = std::get<VoiceJob::Block>(job.job);
    if (block.sequence != sequence_) return;
    if (!started_ || block.rate != rate_) {
      restart_stream();
      input_resampler_.reset();
      output_resampler_.reset();
      if (block.rate != kInnerRate) {
        input_resampler_.emplace(block.rate, kInnerRate);
        output_resampler_.emplace(kInnerRate, block.rate);
      }
      rate_ = block.rate;
      position_ = static_cast<int64_t>(block.position);
      first_piece_ = true;
      started_ = true;
    }
    if (input_resampler_) {
      input_resampler_->push(block.samples);
      input_resampler_->process(accumulator_, static_cast<double>(rate_) / kInnerRate);
    } else {
      accumulator_.insert(accumulator_.end(), block.samples.begin(), block.samples.end());
    }
  }

  // Converts every whole block; false once the piece channel is closed.
  bool run_blocks(core::ChannelSender<VoicePiece>& pieces) {
    const std::size_t b = len_.block;
    while (accumulator_.size() >= b) {
      block_.assign(accumulator_.begin(), accumulator_.begin() + static_cast<std::ptrdiff_t>(b));
      accumulator_.erase(accumulator_.begin(), accumulator_.begin() + static_cast<std::ptrdiff_t>(b));
      const std::size_t remaining = accumulator_.size();
      const bool skip = remaining >= b &&
                        static_cast<double>(remaining) * 1000.0 / kInnerRate + average_ms_ > options_.max_lag_ms;
      bool send = true;
      if (skip) {
        feed_block();
        model_->skip_block();
        zero_tail();
        stats_->skipped.fetch_add(1, std::memory_order_relaxed);
        average_ms_ *= 0.8;
        output_.assign(b, 0.0f);
        send = false;
      } else if (!convert_block()) {
        send = false;
      }
      if (!emit(pieces, send)) return false;
    }
    return true;
  }

 private:
  void restart_stream() {
    down_.emplace(kInnerRate, 16000);
    pending16_.clear();
    std::fill(window_.begin(), window_.end(), 0.0f);
    zero_tail();
    if (len_.denoise) {
      denoiser_.emplace();
      delay48_ = Denoiser::kFrame;
    } else {
      delay48_ = 0;
    }
    hold_count_ = 0;
    floor_db_ = -60.0f;
    levels_.clear();
    probabilities_.clear();
    model_->reset();
    accumulator_.clear();
  }

  void zero_tail() {
    std::fill(tail_.begin(), tail_.end(), 0.0f);
    fade_left_ = 0;
  }

  // Steps 3 to 7 of a block that is not skipped; false when the conversion failed.
  bool convert_block() {
    const std::size_t b = len_.block;
    const std::size_t x = len_.crossfade;
    // A fit running meanwhile takes the turn alone between this voice's steps; the wait for it is
    // not this step's time.
    std::shared_lock turn(voice_step_turn());
    const int64_t start = clock_();
    double model_ms = 0;
    const bool open = feed_block();
    if (!open) {
      model_->reset();
      output_.assign(b, 0.0f);
      const std::size_t from = x - fade_left_;
      const std::size_t n = std::min(b, fade_left_);
      for (std::size_t i = 0; i < n; ++i) output_[i] = tail_[from + i] * crossfade_.fade_out()[from + i];
      if (fade_left_ <= b) std::fill(tail_.begin(), tail_.end(), 0.0f);  // played out (or already silent)
      fade_left_ -= n;
    } else {
      if (fade_left_ > 0 && fade_left_ < x) std::fill(tail_.begin(), tail_.end(), 0.0f);
      const int64_t model_start = clock_();
      auto converted = model_->convert(window_);
      model_ms = std::max<int64_t>(clock_() - model_start, 0) / 1e6;
      if (!converted) {
        if (stats_->failed.fetch_add(1, std::memory_order_relaxed) == 0) {
          core::log_line(core::kAppLog, "voice: a block failed: " + converted.error().message);
        }
        zero_tail();
        output_.assign(b, 0.0f);
        return false;
      }
      const std::size_t used = x + len_.search + b;
      result_.assign(used, 0.0f);
      std::copy_n(converted->begin(), std::min(used, converted->size()), result_.begin());
      const std::size_t k = sola_offset(result_, tail_, len_.search);
      float* fresh = result_.data() + k;
      if (x > 0) crossfade_.apply(std::span<float>(fresh, x), tail_);
      std::copy_n(fresh + b, x, tail_.begin());
      fade_left_ = x;
      output_.assign(fresh, fresh + b);
    }
    const double elapsed = std::max<int64_t>(clock_() - start, 0) / 1e6;
    const bool all_zero = std::all_of(output_.begin(), output_.end(), [](float v) { return v == 0.0f; });
    if (all_zero && elapsed < 1.0) {
      stats_->silent.fetch_add(1, std::memory_order_relaxed);
    } else {
      average_ms_ = average_ms_ == 0.0 ? elapsed : average_ms_ + 0.1 * (elapsed - average_ms_);
      stats_->converted.fetch_add(1, std::memory_order_relaxed);
      std::lock_guard lock(stats_->mutex);
      stats_->times_ms.push_back(static_cast<float>(elapsed));
      stats_->model_times_ms.push_back(static_cast<float>(model_ms));
      if (stats_->times_ms.size() > VoiceStats::kMaxTimes) stats_->times_ms.pop_front();
      if (stats_->model_times_ms.size() > VoiceStats::kMaxTimes) stats_->model_times_ms.pop_front();
    }
    return true;
  }

  // The noise floor, the denoiser, the 16 kHz window and the gate, for the block in block_.
  bool feed_block() {
    float* blk = block_.data();
    const std::size_t b = block_.size();
    for (std::size_t at = 0; at < b; at += Denoiser::kFrame) {
      const double level = level_db(blk + at, std::min(Denoiser::kFrame, b - at));
      const auto rounded = static_cast<float>(level);
      if (rounded > -100.0f) floor_db_ = floor_db_ > rounded ? rounded : floor_db_ + 0.03f;
    }
    bool held = true;
    if (denoiser_) {
      float largest = 0.0f;
      for (std::size_t at = 0; at + Denoiser::kFrame <= b; at += Denoiser::kFrame) {
        std::span<float, Denoiser::kFrame> frame(blk + at, Denoiser::kFrame);
        for (float& v : frame) v *= 32768.0f;
        const float probability = denoiser_->process(frame);
        for (float& v : frame) v *= 1.0f / 32768.0f;
        probabilities_.push_back(probability);
        largest = std::max(largest, probability);
      }
      if (options_.vad_hold > 0.0f) {
        hold_count_ = largest >= options_.vad_hold ? len_.hold : (hold_count_ > 0 ? hold_count_ - 1 : 0);
        held = hold_count_ != 0;
      }
    }
    down_->push(block_);
    down_out_.clear();
    down_->process(down_out_, 3.0);
    pending16_.insert(pending16_.end(), down_out_.begin(), down_out_.end());
    const std::size_t b16 = len_.block16;
    if (pending16_.size() < b16) {
      const std::size_t zeros = b16 - pending16_.size();
      pending16_.insert(pending16_.begin(), zeros, 0.0f);
      delay48_ += 3 * zeros;
    }
    std::copy(window_.begin() + static_cast<std::ptrdiff_t>(b16), window_.end(), window_.begin());
    std::copy_n(pending16_.begin(), b16, window_.end() - static_cast<std::ptrdiff_t>(b16));
    pending16_.erase(pending16_.begin(), pending16_.begin() + static_cast<std::ptrdiff_t>(b16));
    const float* newest = window_.data() + (window_.size() - b16);
    for (std::size_t at = 0; at < b16; at += 160) {
      levels_.push_back(static_cast<float>(level_db(newest + at, std::min<std::size_t>(160, b16 - at))));
    }
    while (levels_.size() > len_.history) levels_.pop_front();
    while (probabilities_.size() > len_.history) probabilities_.pop_front();
    float g = std::numeric_limits<float>::lowest();
    for (float v : levels_) g = std::max(g, v);
    float v = 0.0f;
    for (float p : probabilities_) v = std::max(v, p);
    const float threshold = std::min(floor_db_ + options_.gate_margin_db, options_.gate_cap_db);
    return held && (g >= threshold || (options_.vad_open > 0.0f && v >= options_.vad_open));
  }

  // Step 8: the block's output at the stream rate, sent unless it was skipped or failed.
  bool emit(core::ChannelSender<VoicePiece>& pieces, bool send) {
    out_rate_.clear();
    if (output_resampler_) {
      output_resampler_->push(output_);
      output_resampler_->process(out_rate_, static_cast<double>(kInnerRate) / rate_);
    } else {
      out_rate_.assign(output_.begin(), output_.end());
    }
    if (!started_) return true;
    if (first_piece_) {
      position_ -= std::llround(static_cast<double>(delay48_) * rate_ / kInnerRate);
    }
    if (send && !pieces.send(VoicePiece{out_rate_, sequence_, position_})) return false;
    first_piece_ = false;
    position_ += static_cast<int64_t>(out_rate_.size());
    return true;
  }

  std::unique_ptr<VoiceModel> model_;
  RvcOptions options_;
  VoiceLengths len_;
  std::shared_ptr<VoiceStats> stats_;
  VoiceClock clock_;
  PhaseCrossfade crossfade_;

  uint32_t rate_ = 0;
  uint64_t sequence_ = 0;
  bool started_ = false;
  bool first_piece_ = true;
  int64_t position_ = 0;
  std::optional<engine::Resampler> input_resampler_;
  std::optional<engine::Resampler> output_resampler_;
  std::optional<engine::Resampler> down_;
  std::vector<float> accumulator_;
  std::vector<float> block_;
  std::vector<float> output_;
  std::vector<float> out_rate_;
  std::vector<float> down_out_;
  std::vector<float> pending16_;
  std::vector<float> window_;
  std::vector<float> result_;
  std::deque<float> levels_;
  std::deque<float> probabilities_;
  std::vector<float> tail_;
  std::size_t fade_left_ = 0;
  std::size_t delay48_ = 0;
  std::optional<Denoiser> denoiser_;
  float floor_db_ = -60.0f;
  uint32_t hold_count_ = 0;
  double average_ms_ = 0.0;
};

}  // namespace

void rvc_thread(core::ChannelReceiver<VoiceJob> jobs, core::ChannelSender<VoicePiece> pieces,
                std::unique_ptr<VoiceModel> model, RvcOptions options, std::shared_ptr<VoiceStats> stats,
                VoiceClock clock) {
  InferenceGate& gate = voice_inference_gate();
  auto lengths = voice_lengths(options);
  if (!lengths) {
    // rvc_load refuses such options; a thread given them converts nothing.
    core::log_line(core::kAppLog, "voice: " + lengths.error().message);
    auto pass = gate.enter();
    model.reset();
    return;
  }
  if (options.denoise && !lengths->denoise) {
    core::log_line(core::kAppLog, "voice: no denoiser for " + std::to_string(options.block_ms) +
                                      " ms blocks (whole 10 ms frames only)");
  }
  std::optional<Converter> converter;
  {
    auto pass = gate.enter();
    converter.emplace(std::move(model), options, *lengths, std::move(stats), std::move(clock));
  }
  while (true) {
    auto job = jobs.recv();
    if (!job) break;
    auto pass = gate.enter();
    converter->handle(*job);
    while (true) {
      auto more = jobs.try_recv();
      if (!more) break;
      converter->handle(*more);
    }
    if (!converter->run_blocks(pieces)) break;
  }
  // The model goes while the gate is open, so never under the runtime's exit.
  auto pass = gate.enter();
  converter.reset();
}

void start_rvc_thread(core::ChannelReceiver<VoiceJob> jobs, core::ChannelSender<VoicePiece> pieces,
                      std::unique_ptr<VoiceModel> model, RvcOptions options, std::shared_ptr<VoiceStats> stats) {
  core::start_detached_thread("vz-voice", [jobs = std::move(jobs), pieces = std::move(pieces), model = std::move(model),
                                           options, stats = std::move(stats)]() mutable {
    rvc_thread(std::move(jobs), std::move(pieces), std::move(model), options, std::move(stats));
  });
}

}  // namespace vz::voices
