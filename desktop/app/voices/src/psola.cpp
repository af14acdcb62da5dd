#include "vz/voices/psola.h"

#include <algorithm>
#include <bit>
#include <compare>
#include <cmath>
#include <numbers>

namespace vz::voices {

namespace {

constexpr float kVoicedThreshold = 0.15f;
constexpr float kSilentRms = 0.002f;
constexpr float kMixFloor = 1e-4f;

uint64_t round_half_away(double v) { return v <= 0.0 ? 0 : static_cast<uint64_t>(std::llround(v)); }

}  // namespace

float smoothing_coefficient(double seconds, uint32_t rate) {
  return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * rate)));
}

Psola::Psola(uint32_t rate) {
  hop_ = std::max(rate / 200, 1u);
  m_ = rate / 75;
  o_ = std::max(static_cast<uint32_t>(std::llround(rate / 12000.0)), 1u);
  n_ = std::max(m_ / o_, 2u);
  k_ = std::max(rate / 600 / o_, 2u);
  latency_ = hop_ + (13 * m_) / 4 + 2 * o_;
  const uint64_t size = std::bit_ceil(uint64_t{4} * latency_);
  input_.assign(size, 0.0f);
  sum_.assign(size, 0.0f);
  weight_.assign(size, 0.0f);
  mask_ = size - 1;
  const uint64_t decimated = std::bit_ceil(uint64_t{4} * n_);
  decimated_.assign(decimated, 0.0f);
  decimated_mask_ = decimated - 1;
  frame_.assign(2 * n_, 0.0f);
  diff_.assign(n_ + 1, 0.0f);
  mix_coef_ = smoothing_coefficient(0.01, rate);
  pitch_coef_ = smoothing_coefficient(0.035, rate);
}

void Psola::activate() {
  active_ = true;
  std::fill(sum_.begin(), sum_.end(), 0.0f);
  std::fill(weight_.begin(), weight_.end(), 0.0f);
  std::fill(decimated_.begin(), decimated_.end(), 0.0f);
  track_.clear();
  marks_.clear();
  has_last_mark_ = false;
  next_mark_ = next_synthesis_ = write_;
  acc_count_ = 0;
  acc_sum_ = 0.0f;
  decimated_count_ = 0;
  countdown_ = uint64_t{latency_} + m_;
}

void Psola::process(std::span<float> block, float semitones) {
  if (semitones != 0.0f && !active_) activate();
  for (float& sample : block) {
    const float x = sample;
    input_[write_ & mask_] = x;
    ++write_;
    if (active_) {
      smoothed_ += pitch_coef_ * (semitones - smoothed_);
      acc_sum_ += x;
      if (++acc_count_ == o_) {
        decimated_[decimated_count_ & decimated_mask_] = acc_sum_ / static_cast<float>(o_);
        ++decimated_count_;
        acc_sum_ = 0.0f;
        acc_count_ = 0;
      }
      if (write_ % hop_ == 0) {
        const uint64_t period = analyse();
        const uint64_t lag = uint64_t{n_} * o_;
        if (write_ >= lag) {
          track_.push_back({write_ - lag, period});
          place_marks();
          synthesise();
        }
      }
    }
    const uint64_t read = (write_ - latency_ - 1) & mask_;
    const float dry = input_[read];
    const float wet = sum_[read] / std::max(weight_[read], 1.0f);
    sum_[read] = 0.0f;
    weight_[read] = 0.0f;
    // The wet signal starts only once the countdown has run out.
    const float target = countdown_ == 0 && semitones != 0.0f ? 1.0f : 0.0f;
    if (countdown_ > 0) --countdown_;
    mix_ += mix_coef_ * (target - mix_);
    sample = active_ && std::isfinite(wet) && mix_ >= kMixFloor ? dry + mix_ * (wet - dry) : dry;
  }
  if (semitones == 0.0f && mix_ < kMixFloor && active_) {
    active_ = false;
    smoothed_ = 0.0f;
    mix_ = 0.0f;
  }
}

uint64_t Psola::analyse() {
  if (decimated_count_ < uint64_t{2} * n_) return 0;
  const uint64_t first = decimated_count_ - uint64_t{2} * n_;
  for (uint32_t j = 0; j < 2 * n_; ++j) frame_[j] = decimated_[(first + j) & decimated_mask_];
  double energy = 0.0;
  for (uint32_t j = 0; j < n_; ++j) energy += double{frame_[j]} * frame_[j];
  if (std::sqrt(energy / n_) < kSilentRms) return 0;
  diff_[0] = 1.0f;
  double running = 0.0;
  for (uint32_t tau = 1; tau <= n_; ++tau) {
    double d = 0.0;
    for (uint32_t j = 0; j < n_; ++j) {
      const double delta = double{frame_[j]} - frame_[j + tau];
      d += delta * delta;
    }
    running += d;
    diff_[tau] = running == 0.0 ? 1.0f : static_cast<float>(d * tau / running);
  }
  uint32_t tau = k_;
  while (tau < n_ && !(diff_[tau] < kVoicedThreshold)) ++tau;
  if (tau >= n_) return 0;
  while (tau + 1 < n_ && diff_[tau + 1] < diff_[tau]) ++tau;
  const float denominator = diff_[tau + 1] + diff_[tau - 1] - 2.0f * diff_[tau];
  float offset = 0.0f;
  if (std::fabs(denominator) > 1e-9f) {
    offset = std::clamp(0.5f * (diff_[tau - 1] - diff_[tau + 1]) / denominator, -0.5f, 0.5f);
  }
  return round_half_away((static_cast<double>(tau) + offset) * o_);
}

void Psola::place_marks() {
  while (!track_.empty()) {
    const uint64_t e = next_mark_;
    const TrackEntry* nearest = &track_.front();
    uint64_t best = e > nearest->position ? e - nearest->position : nearest->position - e;
    for (const TrackEntry& entry : track_) {
      const uint64_t distance = e > entry.position ? e - entry.position : entry.position - e;
      if (distance < best) {
        best = distance;
        nearest = &entry;
      }
    }
    const uint64_t period = nearest->period;
    if (e + period / 5 > track_.back().position) break;
    Mark mark{e, hop_, false};
    if (period > 0) {
      uint64_t lo = e >= period / 5 ? e - period / 5 : 0;
      if (has_last_mark_) lo = std::max(lo, last_mark_ + period / 2);
      const uint64_t hi = e + period / 5;
      uint64_t at = e;
      if (lo <= hi) {
        at = lo;
        float peak = input_[lo & mask_];
        for (uint64_t i = lo + 1; i <= hi; ++i) {
          const float v = input_[i & mask_];
          // Total order of floats; of equal values the later one.
          if (std::strong_order(v, peak) >= 0) {
            peak = v;
            at = i;
          }
        }
      }
      mark = {at, period, true};
      next_mark_ = at + period;
    } else {
      next_mark_ = e + hop_;
    }
    marks_.push_back(mark);
    has_last_mark_ = true;
    last_mark_ = mark.position;
  }
}

void Psola::synthesise() {
  uint64_t& t = next_synthesis_;
  while (!marks_.empty() && marks_.back().position >= t) {
    while (marks_.size() >= 2 && marks_[1].position <= t) marks_.pop_front();
    const Mark* mark = &marks_.front();
    if (marks_.size() >= 2) {
      const auto distance = [t](uint64_t p) { return p > t ? p - t : t - p; };
      if (distance(marks_[1].position) < distance(marks_[0].position)) mark = &marks_[1];
    }
    const auto period = static_cast<int64_t>(mark->period);
    const double step = std::numbers::pi / static_cast<double>(period);
    for (int64_t j = -(period - 1); j <= period - 1; ++j) {
      const auto w = static_cast<float>(0.5 + 0.5 * std::cos(step * static_cast<double>(j)));
      const uint64_t to = (t + static_cast<uint64_t>(j)) & mask_;
      sum_[to] += w * input_[(mark->position + static_cast<uint64_t>(j)) & mask_];
      weight_[to] += w;
    }
    if (mark->voiced) {
      const double ratio = std::exp2(static_cast<double>(smoothed_) / 12.0);
      t += std::max<uint64_t>(round_half_away(static_cast<double>(period) / ratio), 1);
    } else {
      t += mark->period;
    }
  }
  const uint64_t keep_from = t > uint64_t{4} * m_ ? t - uint64_t{4} * m_ : 0;
  while (track_.size() >= 3 && track_[1].position < keep_from) track_.pop_front();
}

}  // namespace vz::voices
