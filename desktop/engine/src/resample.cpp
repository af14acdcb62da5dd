#include "vz/engine/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vz::engine {
namespace {

constexpr int kHalf = Resampler::kTaps / 2;  // 16 samples of history on each side

}  // namespace

Resampler::Resampler(uint32_t from_rate, uint32_t to_rate)
    : table_(static_cast<std::size_t>(kPhases + 1) * kTaps), input_(kHalf, 0.0f) {
  const double ratio = from_rate == 0 ? 1.0 : static_cast<double>(to_rate) / from_rate;
  const double cutoff = std::min(ratio, 1.0) * 0.95 * std::numbers::pi;
  std::vector<double> row(kTaps);
  for (int p = 0; p <= kPhases; ++p) {
    double sum = 0.0;
    for (int j = 0; j < kTaps; ++j) {
      const double t = (j - 15) - static_cast<double>(p) / kPhases;
      const double sinc = std::fabs(t) < 1e-9 ? 1.0 : std::sin(cutoff * t) / (cutoff * t);
      const double x = (t + 16.0) / 32.0;
      double w = 0.0;
      if (x >= 0.0 && x <= 1.0) {
        const double a = 2.0 * std::numbers::pi * x;
        w = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2.0 * a) - 0.01168 * std::cos(3.0 * a);
      }
      row[j] = sinc * w;
      sum += row[j];
    }
    float* out = table_.data() + static_cast<std::size_t>(p) * kTaps;
    for (int j = 0; j < kTaps; ++j) out[j] = static_cast<float>(row[j] / sum);
  }
}

void Resampler::push(std::span<const float> samples) {
  input_.insert(input_.end(), samples.begin(), samples.end());
  total_ += static_cast<int64_t>(samples.size());
}

void Resampler::process(std::vector<float>& out, double step) {
  auto k = static_cast<int64_t>(std::floor(position_));
  while (k + kHalf < total_) {
    const double f = (position_ - static_cast<double>(k)) * kPhases;
    const int i = std::min(static_cast<int>(f), kPhases - 1);
    const float* taps = input_.data() + (k - 15 - base_);
    const float* c0 = table_.data() + static_cast<std::size_t>(i) * kTaps;
    const float* c1 = c0 + kTaps;
    float y0 = 0.0f;
    float y1 = 0.0f;
    for (int j = 0; j < kTaps; ++j) {
      y0 += taps[j] * c0[j];
      y1 += taps[j] * c1[j];
    }
    const auto weight = static_cast<float>(f - i);
    out.push_back(y0 + (y1 - y0) * weight);
    position_ += step;
    k = static_cast<int64_t>(std::floor(position_));
  }
  if (k - 15 > base_) {
    const auto drop = static_cast<std::size_t>(std::min<int64_t>(k - 15 - base_, static_cast<int64_t>(input_.size())));
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ += static_cast<int64_t>(drop);
  }
}

}  // namespace vz::engine
