#include "vz/app/state/voice_analysis.h"

#include <algorithm>
#include <compare>
#include <cmath>
#include <numbers>

namespace vz::app {

namespace {

constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 384000;
constexpr std::array<double, VoiceAnalysis::kBands> kCentres = {60, 140, 250, 560, 1000, 1700, 2500, 3400, 6500};
constexpr std::array<double, VoiceAnalysis::kBands> kQ = {1.2, 1.0, 0.9, 1.2, 1.0, 1.0, 1.0, 1.4, 1.0};
constexpr float kVoicedThreshold = 0.22f;
constexpr size_t kMaxLagCapacity = 512;

// Keeps the newest `cap` entries.
void append(std::vector<float>& history, float value, size_t cap = VoiceAnalysis::kHistory) {
  if (history.size() >= cap) history.erase(history.begin());
  history.push_back(value);
}

float db(float ratio) { return 20.0f * std::log10(std::max(ratio, 1e-6f)); }

// The scratch copy quantile sorts; reserved once so the audio path never allocates.
thread_local std::vector<float> sort_scratch;

}  // namespace

VoiceAnalysis::VoiceAnalysis(uint32_t r) {
  VoiceAnalysis& a = *this;
  a.rate = std::clamp(r, kMinRate, kMaxRate);
  a.frame_length = a.rate / 50;
  a.decimation = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(a.rate / 12000.0)));
  a.pitch_capacity = static_cast<uint64_t>(std::llround(static_cast<double>(a.rate) / a.decimation * 0.036));
  a.pitch_buffer.reserve(std::max<uint64_t>(a.pitch_capacity, 512));
  for (auto* h : {&a.level, &a.voiced_level, &a.pitch, &a.periodicity, &a.centroid, &a.low_share, &a.h560, &a.h2500,
                  &a.h3400, &a.air, &a.rumble})
    h->reserve(kHistory);
  for (size_t i = 0; i < kBands; ++i) {
    a.filters[i] = voices::band_pass(kCentres[i], kQ[i], a.rate);
  }
}

float VoiceAnalysis::quantile(const std::vector<float>& history, float q) {
  if (history.empty()) return 0;
  if (sort_scratch.capacity() < kHistory) sort_scratch.reserve(kHistory);
  sort_scratch.assign(history.begin(), history.end());
  std::sort(sort_scratch.begin(), sort_scratch.end(), [](float a, float b) { return std::strong_order(a, b) < 0; });
  const auto index = static_cast<size_t>(std::llround(std::min(q, 1.0f) * static_cast<float>(sort_scratch.size() - 1)));
  return sort_scratch[index];
}

void VoiceAnalysis::feed(std::span<const float> samples, uint32_t new_rate) {
  if (new_rate != rate && new_rate >= kMinRate && new_rate <= kMaxRate) *this = make(new_rate);
  for (float x : samples) {
    if (!std::isfinite(x)) x = 0;
    sum_squares += x * x;
    peak = std::max(peak, std::abs(x));
    for (size_t i = 0; i < kBands; ++i) {
      const float y = filters[i].process(x);
      band_energy[i] += y * y;
    }
    decimation_sum += x;
    if (++decimation_count == decimation) {
      append(pitch_buffer, decimation_sum / static_cast<float>(decimation_count), pitch_capacity);
      decimation_sum = 0;
      decimation_count = 0;
    }
    if (++frame_count == frame_length) {
      finish_frame(frame_count);
      frame_count = 0;
      sum_squares = peak = 0;
      band_energy.fill(0);
    }
  }
}

std::optional<std::pair<float, float>> VoiceAnalysis::find_pitch() const {
  const uint64_t n = pitch_capacity;
  if (pitch_buffer.size() < n) return std::nullopt;
  const double sd = static_cast<double>(rate) / decimation;
  const uint64_t min_lag = std::max<uint64_t>(static_cast<uint64_t>(std::floor(sd / 420)), 2);
  const uint64_t max_lag = std::min<uint64_t>(static_cast<uint64_t>(std::ceil(sd / 75)), n / 2);
  if (max_lag <= min_lag + 2 || max_lag >= kMaxLagCapacity) return std::nullopt;
  std::array<float, kMaxLagCapacity> d{};
  std::array<float, kMaxLagCapacity> dn{};
  const float* x = pitch_buffer.data();
  for (uint64_t tau = 1; tau <= max_lag; ++tau) {
    float s = 0;
    for (uint64_t j = 0; j + max_lag < n; ++j) {
      const float diff = x[j] - x[j + tau];
      s += diff * diff;
    }
    d[tau] = s;
  }
  dn[0] = 1;
  double running = 0;
  for (uint64_t tau = 1; tau <= max_lag; ++tau) {
    running += d[tau];
    dn[tau] = running <= 1e-12 ? 1.0f : static_cast<float>(d[tau] * static_cast<double>(tau) / running);
  }
  uint64_t tau = 0;
  for (uint64_t t = min_lag; t <= max_lag; ++t) {
    if (dn[t] < kVoicedThreshold) {
      tau = t;
      while (tau + 1 <= max_lag && dn[tau + 1] <= dn[tau]) ++tau;
      break;
    }
  }
  if (tau == 0) {
    tau = min_lag;
    for (uint64_t t = min_lag; t <= max_lag; ++t)
      if (dn[t] < dn[tau]) tau = t;
  }
  if (dn[tau] > kVoicedThreshold || tau == 0) return std::nullopt;
  double refined = static_cast<double>(tau);
  if (tau > min_lag && tau < max_lag) {
    const double denom = 2.0 * (dn[tau + 1] + dn[tau - 1] - 2.0 * dn[tau]);
    if (std::abs(denom) > 1e-9) refined += (dn[tau - 1] - dn[tau + 1]) / denom;
  }
  const auto f0 = static_cast<float>(sd / refined);
  if (f0 < 75 || f0 > 420) return std::nullopt;
  return std::pair{f0, dn[tau]};
}

void VoiceAnalysis::finish_frame(uint64_t n) {
  const float count = static_cast<float>(n);
  const float rms = std::sqrt(sum_squares / count);
  append(level, rms);
  level_meter = 0.55f * level_meter +
                0.45f * std::clamp((20.0f * std::log10(std::max(rms, 1e-6f)) + 55) / 45, 0.0f, 1.0f);
  const bool voiced = level.size() < 10 ? rms >= 0.008f : rms >= std::max(2.2f * quantile(level, 0.15f), 0.008f);
  if (!voiced) {
    unvoiced_run = unvoiced_run == UINT32_MAX ? unvoiced_run : unvoiced_run + 1;
    if (unvoiced_run > 7) speaking = false;
    return;
  }
  speaking = true;
  unvoiced_run = 0;
  voiced_frames = voiced_frames == UINT32_MAX ? voiced_frames : voiced_frames + 1;
  if (peak >= 0.95f) ++clipped_frames;
  append(voiced_level, db(rms));
  std::array<float, kBands> b{};
  for (size_t i = 0; i < kBands; ++i) b[i] = std::sqrt(band_energy[i] / count);
  const float m = std::max(b[2] + b[4] + b[5], 1e-5f) / 3;
  append(air, db(b[8] / m));
  append(rumble, db(b[0] / m));

  const auto found = find_pitch();
  if (!found) return;
  const auto [f0, dprime] = *found;
  voiced_ms = std::min<uint32_t>(voiced_ms + 20, 4000);
  append(pitch, f0);
  append(periodicity, std::clamp(10.0f * std::log10(std::max(1 - dprime, 1e-4f) / dprime), 0.0f, 30.0f));
  float voice_power = 0;
  for (size_t i = 2; i <= 7; ++i) voice_power += b[i] * b[i];
  if (voice_power > 1e-10f) {
    const float weighted = 250 * b[2] * b[2] + 560 * b[3] * b[3] + 1000 * b[4] * b[4] + 1700 * b[5] * b[5] +
                           2500 * b[6] * b[6] + 3400 * b[7] * b[7];
    append(centroid, weighted / voice_power);
  }
  float wide = 0;
  for (size_t i = 1; i <= 7; ++i) wide += b[i] * b[i];
  append(low_share, std::min((b[1] * b[1] + b[2] * b[2]) / std::max(wide, 1e-10f), 1.0f));
  append(h560, db(b[3] / (std::max(b[2] + b[5], 1e-5f) / 2)));
  append(h2500, db(b[6] / (std::max(b[2] + b[4], 1e-5f) / 2)));
  append(h3400, db(b[7] / (std::max(b[4] + b[6], 1e-5f) / 2)));
}

VoiceAnalysisSlot& voice_analysis_slot() {
  static VoiceAnalysisSlot slot;
  return slot;
}

std::atomic<bool> voice_analysis_watch{false};
void set_voice_analysis_watch(bool on) {
  voice_analysis_watch.store(on, std::memory_order_relaxed);
  if (on) return;
  // The series stay, so a later analysis goes on from them; only the live meter stops.
  auto& slot = voice_analysis_slot();
  std::lock_guard lock(slot.mutex);
  slot.analysis.level_meter = 0.0f;
  slot.analysis.speaking = false;
}

}  // namespace vz::app
