#include "vz/voices/conversion_stage.h"

#include <algorithm>
#include <cmath>

#include "vz/voices/pitch.h"

namespace vz::voices {

namespace {

constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 384000;

// The chunk holding stream position `at`, or none.
const std::vector<float>* chunk_at(const ConversionStream& s, int64_t at, std::size_t* index) {
  for (const auto& [start, samples] : s.converted) {
    if (at >= start && at < start + static_cast<int64_t>(samples.size())) {
      *index = static_cast<std::size_t>(at - start);
      return &samples;
    }
  }
  return nullptr;
}

uint64_t samples_of(double ms, uint32_t rate) { return static_cast<uint64_t>(std::llround(ms * rate / 1000.0)); }

}  // namespace

LoadedVoiceSlot& loaded_voice_slot() {
  static LoadedVoiceSlot slot;
  return slot;
}

double conversion_latency_ms(const RvcOptions& options, uint32_t out_frames) {
  const uint32_t k = out_frames + (options.denoise ? 1 : 0);
  return options.max_lag_ms + 10.0 * k;
}

ConversionStage::ConversionStage(LoadedVoiceSlot& slot, LiveVoiceControls& controls) : slot_(slot), live_(controls) {}

void ConversionStage::adopt() {
  std::unique_lock lock(slot_.mutex, std::try_to_lock);
  if (!lock.owns_lock() || slot_.generation == generation_) return;
  generation_ = slot_.generation;
  std::optional<ConversionStream> taken = std::exchange(slot_.stream, std::nullopt);
  lock.unlock();
  // Dropping a stream closes its channels, which ends its conversion thread.
  if (!played_) {
    stream_ = std::move(taken);
    return;
  }
  if (handover_ && !handover_->fading) {
    // The leaving voice still plays: the stream that never did goes, and the wait starts again.
    stream_ = std::move(taken);
    handover_->waited = 0;
    if (!stream_ && !handover_->leaving) handover_.reset();
    return;
  }
  if (!stream_ && !taken) return;  // no voice before, none now
  handover_ = Handover{.leaving = std::move(stream_)};
  stream_ = std::move(taken);
}

void ConversionStage::start_stream(ConversionStream& s, uint32_t rate) {
  s.rate = rate;
  s.reset();
  s.forget_dry();  // samples of another rate
  const double latency = conversion_latency_ms(s.options, s.out_frames);
  s.delay = samples_of(latency, rate);
  s.offset = std::llround((480.0 * s.out_frames - 48.0 * s.options.block_ms) * rate / 48000.0);
  s.fade_step = 1.0f / std::max(static_cast<float>(rate) * 5.0f / 1000.0f, 1.0f);
  // The microphone from before the stream's first block, so its dry voice plays from that block on.
  if (history_rate_ != rate || history_.empty()) return;
  const std::size_t n = std::min<std::size_t>(s.delay, history_filled_);
  const std::size_t size = history_.size();
  for (std::size_t k = 0; k < n; ++k) s.dry.push_back(history_[(history_at_ + size - n + k) % size]);
  s.dry_start = -static_cast<int64_t>(n);
}

void ConversionStage::convert(ConversionStream& s, uint32_t rate, std::span<float> block) {
  if (auto live = live_.try_read()) {
    VOICE_PITCH_SEMITONES.store(static_cast<float>((*live)[VoiceControls::kPitch]) * 0.06f, std::memory_order_relaxed);
  }
  if (rate == 0 || block.empty()) return;
  if (rate != s.rate) start_stream(s, rate);
  const uint64_t n = block.size();
  (void)s.jobs.send(
      VoiceJob{VoiceJob::Block{std::vector<float>(block.begin(), block.end()), s.sequence, s.position, rate}});
  while (auto piece = s.pieces.try_recv()) {
    if (piece->sequence == s.sequence && !piece->samples.empty()) {
      s.converted.emplace_back(piece->position, std::move(piece->samples));
    }
  }
  s.dry.insert(s.dry.end(), block.begin(), block.end());

  const int64_t ahead = std::llround(static_cast<double>(rate) * 5.0 / 1000.0);
  const auto delay = static_cast<int64_t>(s.delay);
  uint64_t late = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const int64_t h = static_cast<int64_t>(s.position + i) - delay;
    const int64_t at = h + s.offset;
    while (!s.converted.empty() &&
           s.converted.front().first + static_cast<int64_t>(s.converted.front().second.size()) <= at) {
      s.converted.pop_front();
    }
    const int64_t first = s.dry_start;
    const float dry = h >= first && h < first + static_cast<int64_t>(s.dry.size())
                          ? s.dry[static_cast<std::size_t>(h - first)]
                          : 0.0f;
    std::size_t index = 0;
    float converted = 0.0f;
    if (const std::vector<float>* chunk = chunk_at(s, at, &index)) {
      converted = (*chunk)[index];
      std::size_t unused = 0;
      if (chunk_at(s, at + ahead, &unused)) {
        s.gain = std::min(s.gain + s.fade_step, 1.0f);
      } else {
        s.gain = std::max(s.gain - s.fade_step, 0.0f);
      }
      converted *= s.gain;
    } else {
      s.gain = 0.0f;
      if (h >= 0) ++late;
    }
    block[i] = converted + dry * (1.0f - s.gain);
  }
  const int64_t keep_from = static_cast<int64_t>(s.position + n) - 1 - delay;
  s.position += n;
  while (!s.dry.empty() && s.dry_start < keep_from) {
    s.dry.pop_front();
    ++s.dry_start;
  }
  if (late > 0) s.stats->late.fetch_add(late, std::memory_order_relaxed);
}

void ConversionStage::hand_over(uint32_t rate, std::span<float> block) {
  Handover& h = *handover_;
  leaving_.assign(input_.begin(), input_.end());
  if (h.leaving) convert(*h.leaving, rate, leaving_);
  const uint64_t n = block.size();
  if (!h.fading) {
    const uint64_t limit =
        stream_ ? samples_of(conversion_latency_ms(stream_->options, stream_->out_frames) + kHandoverWaitMs, rate) : 0;
    // Converted audio at full gain, of the new stream's own input (its first pieces reach back
    // before its first block, where its window held nothing), for a block and a crossfade: a model's
    // first steps on a window still filling may come out silent.
    const bool converting = stream_ && stream_->gain >= 1.0f && stream_->position >= stream_->delay + n;
    h.converted = converting ? h.converted + n : 0;
    const uint64_t settled =
        stream_ ? samples_of(static_cast<double>(stream_->options.block_ms + stream_->options.crossfade_ms), rate) : 0;
    const bool ready = !stream_ || h.converted >= settled || h.waited >= limit;
    if (!ready) {
      std::copy(leaving_.begin(), leaving_.end(), block.begin());
      h.waited += n;
      return;
    }
    h.fading = true;
  }
  const uint64_t fade = std::max<uint64_t>(samples_of(kHandoverFadeMs, rate), 1);
  for (uint64_t i = 0; i < n; ++i) {
    const float w = std::min(static_cast<float>(h.faded + i + 1) / static_cast<float>(fade), 1.0f);
    block[i] = w * block[i] + (1.0f - w) * leaving_[i];
  }
  h.faded += n;
  if (h.faded >= fade) handover_.reset();
}

void ConversionStage::keep_history(uint32_t rate, std::span<const float> block) {
  if (rate < kMinRate || rate > kMaxRate) {
    history_rate_ = 0;
    history_filled_ = 0;
    return;
  }
  if (rate != history_rate_) {
    history_.assign(static_cast<std::size_t>(samples_of(kDryHistoryMs, rate)), 0.0f);
    history_at_ = 0;
    history_filled_ = 0;
    history_rate_ = rate;
  }
  const std::size_t size = history_.size();
  for (float x : block) {
    history_[history_at_] = x;
    history_at_ = history_at_ + 1 == size ? 0 : history_at_ + 1;
  }
  history_filled_ = std::min(history_filled_ + block.size(), size);
}

void ConversionStage::process(uint32_t rate, std::span<float> block) {
  adopt();
  input_.assign(block.begin(), block.end());
  if (stream_) convert(*stream_, rate, block);
  if (handover_) hand_over(rate, block);
  keep_history(rate, input_);
  played_ = true;
  if (rate < kMinRate || rate > kMaxRate) {
    fx_.reset();
    return;
  }
  if (auto live = live_.try_read()) controls_ = *live;
  // The conversion applies the pitch; the effects must not shift it again.
  const bool converting = handover_ && !handover_->fading ? handover_->leaving.has_value() : stream_.has_value();
  if (converting) controls_[VoiceControls::kPitch] = 0;
  if (!fx_ || fx_->rate() != rate) fx_.emplace(rate, Shifter::kWith);
  fx_->process(controls_, block);
}

StageLatency ConversionStage::latency_ms() const {
  // The latency of the voice that plays: the leaving one until the crossfade into the new one.
  const bool leaving_plays = handover_ && !handover_->fading;
  const std::optional<ConversionStream>& playing = leaving_plays ? handover_->leaving : stream_;
  StageLatency latency;
  if (playing) latency.conversion_ms = conversion_latency_ms(playing->options, playing->out_frames);
  const double effects = fx_ && fx_->has_shifter() ? fx_->latency_samples() * 1000.0 / fx_->rate() : 0.0;
  latency.total_ms = latency.conversion_ms + effects;
  return latency;
}

void ConversionStage::reset() {
  // The effects keep their delay lines: rebuilt, they would be silent for their latency. A block
  // at another rate rebuilds them. A hand-over in progress ends: the new stream's dry voice goes on
  // across its reset.
  handover_.reset();
  if (stream_) stream_->reset();
}

}  // namespace vz::voices
