#include "vz/voices/pitch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vz::voices {

std::atomic<float> VOICE_PITCH_SEMITONES{0.0f};

namespace {

constexpr double kPriorWeight = 400.0;
constexpr double kSeedWeight = 30.0;
constexpr uint64_t kFreeFrames = 800;  // the shift jumps freely before this many voiced frames
constexpr uint64_t kStepFrames = 200;  // afterwards it moves one semitone per this many
constexpr float kDeadBand = 0.75f;

int32_t initial_shift(float target_hz, float median) {
  if (target_hz <= 0.0f || median <= 0.0f) return 0;
  const float s = std::round(12.0f * std::log2(target_hz / median));
  return static_cast<int32_t>(std::clamp(s, -24.0f, 24.0f));
}

}  // namespace

int pitch_bin(float hz) {
  const float b = std::round(std::log2(hz / 50.0f) * 12.0f * 10.0f);
  if (!(b >= 0.0f)) return 0;
  return static_cast<int>(std::min(b, static_cast<float>(PitchStats::kBins - 1)));
}

PitchStats PitchStats::create(bool has_prior, float target_hz, float prior_hz) {
  PitchStats s;
  s.has_prior = has_prior && prior_hz >= 50.0f && prior_hz <= 1100.0f;
  if (s.has_prior) {
    s.hist[pitch_bin(prior_hz)] = kPriorWeight;
    s.total = kPriorWeight;
  } else {
    s.hist[kSeedBin] = kSeedWeight;
    s.total = kSeedWeight;
  }
  s.target_hz = target_hz;
  s.shift = initial_shift(target_hz, s.median());
  return s;
}

float PitchStats::median() const {
  const double half = total / 2.0;
  double before = 0.0;
  for (int k = 0; k < kBins; ++k) {
    const double w = hist[k];
    if (w > 0.0 && before + w >= half) {
      const float exponent = (static_cast<float>(k) + static_cast<float>((half - before) / w) - 0.5f) / 120.0f;
      return 50.0f * std::exp2(exponent);
    }
    before += w;
  }
  return 160.0f;
}

void PitchStats::learn(std::span<const float> f0) {
  for (const float v : f0) {
    if (!(v >= 50.0f && v <= 1100.0f)) continue;
    hist[pitch_bin(v)] += inc;
    total += inc;
    inc *= growth;
    ++count;
    if (inc > 1e9) {
      const double scale = 1.0 / inc;
      for (double& w : hist) w *= scale;
      total *= scale;
      inc = 1.0;
    }
  }
  const float desired = std::clamp(12.0f * std::log2(target_hz / median()), -24.0f, 24.0f);
  const float difference = std::fabs(desired - static_cast<float>(shift));
  if (!(difference <= kDeadBand)) {
    if (count < kFreeFrames && !has_prior) {
      if (!std::isnan(desired)) shift = static_cast<int32_t>(std::round(desired));
      last_change = count;
    } else if ((count > last_change ? count - last_change : 0) >= kStepFrames) {
      if (desired > static_cast<float>(shift)) {
        ++shift;
      } else if (desired < static_cast<float>(shift)) {
        --shift;
      }
      last_change = count;
    }
  }
}

void PitchStats::publish(PitchReport& report) const {
  report.count.store(count, std::memory_order_relaxed);
  report.median_hz.store(median(), std::memory_order_relaxed);
  report.shift.store(shift, std::memory_order_relaxed);
  report.settled.store(has_prior || count >= kFreeFrames, std::memory_order_relaxed);
}

void decode_salience(std::span<const float> salience, std::size_t frames, std::vector<float>& f0) {
  constexpr std::size_t kBinsPerFrame = 360;
  f0.clear();
  for (std::size_t t = 0; t < frames; ++t) {
    const float* row = salience.data() + t * kBinsPerFrame;
    std::size_t j = 0;
    for (std::size_t b = 1; b < kBinsPerFrame; ++b) {
      if (row[b] > row[j]) j = b;
    }
    if (!(row[j] > 0.03f)) {
      f0.push_back(0.0f);
      continue;
    }
    const std::size_t lo = j >= 4 ? j - 4 : 0;
    const std::size_t hi = std::min(j + 5, kBinsPerFrame);
    double weighted = 0.0;
    double weights = 0.0;
    for (std::size_t k = lo; k < hi; ++k) {
      weighted += (20.0 * static_cast<double>(k) + 1997.379408437619) * row[k];
      weights += row[k];
    }
    const double cents = weighted / weights;
    f0.push_back(static_cast<float>(10.0 * std::exp2(cents / 1200.0)));
  }
}

std::size_t mel_pad_length(std::size_t t) { return t == 0 ? 32 : (t - 1) / 32 * 32 + 32; }

void mirror_pad(std::span<const float> mel, std::size_t rows, std::size_t t, std::size_t tp, std::vector<float>& out) {
  out.resize(rows * tp);
  for (std::size_t m = 0; m < rows; ++m) {
    const float* in = mel.data() + m * t;
    float* row = out.data() + m * tp;
    for (std::size_t i = 0; i < tp; ++i) {
      if (i < t) {
        row[i] = in[i];
      } else {
        const std::size_t k = i - t;
        const std::size_t from = t >= 2 + k ? t - 2 - k : 0;
        row[i] = t == 0 ? 0.0f : in[from];
      }
    }
  }
}

void voicing_test(std::span<const float> window, std::size_t pitch_len, float threshold, std::span<float> f0) {
  if (!(threshold > 0.0f)) return;
  const std::size_t len = window.size();
  const std::size_t d = len - std::min(pitch_len, len);
  const float* x = window.data();
  for (std::size_t t = 0; t < f0.size(); ++t) {
    if (!(f0[t] > 0.0f)) continue;
    const float p = 16000.0f / f0[t];
    const auto lag_lo = static_cast<int64_t>(std::trunc(p * 0.92f));
    const auto lag_hi = static_cast<int64_t>(std::ceil(p * 1.08f));
    const auto e = static_cast<int64_t>(std::min(d + 240 + 160 * t, len));
    double best = 0.0;
    if (lag_lo > 0 && e >= lag_hi + 480) {
      const int64_t start = e - 480;
      double energy = 0.0;
      for (int64_t i = start; i < e; ++i) energy += double(x[i]) * x[i];
      for (int64_t lag = lag_lo; lag <= lag_hi; ++lag) {
        double cross = 0.0;
        double lagged = 0.0;
        for (int64_t i = start; i < e; ++i) {
          cross += double(x[i]) * x[i - lag];
          lagged += double(x[i - lag]) * x[i - lag];
        }
        best = std::max(best, cross / std::sqrt(energy * lagged + 1e-12));
      }
    }
    if (static_cast<double>(threshold) > best) f0[t] = 0.0f;
  }
}

int64_t coarse_code(float hz, float f0_min, float f0_max) {
  const float mel = 1127.0f * std::log(1.0f + hz / 700.0f);
  float code = 1.0f + 254.0f * (mel - f0_min) / (f0_max - f0_min);
  if (!(code >= 1.0f)) code = 1.0f;  // also a pitch that is not a number
  code = std::min(code, 255.0f);
  return static_cast<int64_t>(std::nearbyint(code));  // the default rounding mode: halves to even
}

}  // namespace vz::voices
