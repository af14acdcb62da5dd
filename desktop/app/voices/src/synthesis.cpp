#include "vz/voices/synthesis.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string>

#include "vz/voices/rvc_model.h"

namespace vz::voices {

float NoiseGenerator::gaussian() {
  if (has_cached_) {
    has_cached_ = false;
    return cached_;
  }
  auto uniform = [this] {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    const uint64_t bits = (state_ * 0x2545F4914F6CDD1Dull) >> 11;
    return (static_cast<double>(bits) + 0.5) * 0x1p-53;
  };
  const double q1 = uniform();
  const double q2 = uniform();
  const double r = std::sqrt(-2.0 * std::log(q1));
  const double theta = 2.0 * std::numbers::pi * q2;
  cached_ = static_cast<float>(r * std::sin(theta));
  has_cached_ = true;
  return static_cast<float>(r * std::cos(theta));
}

void harmonic_source(std::span<const float> frame_hz, const RvcConfig& config, NoiseGenerator& noise,
                     std::vector<float>& out) {
  out.clear();
  const auto sr = static_cast<float>(config.sr);
  const auto upp = static_cast<std::size_t>(config.upp);
  const float two_pi = 2.0f * std::numbers::pi_v<float>;
  float phase = 0.0f;
  for (std::size_t i = 0; i < frame_hz.size(); ++i) {
    if (i > 0) {
      const float a = frame_hz[i - 1] / sr * static_cast<float>(upp) + 0.5f;
      phase += (a - std::trunc(a)) - 0.5f;
      phase = phase - std::trunc(phase);
    }
    const float v = frame_hz[i];
    const bool voiced = v > 0.0f;
    const float level = voiced ? config.noise_std : config.sine_amp / 3.0f;
    for (std::size_t m = 1; m <= upp; ++m) {
      const float sine = voiced ? config.sine_amp * std::sin(two_pi * (phase + v / sr * static_cast<float>(m))) : 0.0f;
      const float n = noise.gaussian();
      out.push_back(std::tanh(config.source_b + config.source_w * (sine + level * n)));
    }
  }
}

namespace {

// The modified Bessel function I0 as its power series.
double bessel_i0(double z) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 500; ++k) {
    const double f = z / (2.0 * k);
    term *= f * f;
    sum += term;
    if (term <= 1e-12 * sum) break;
  }
  return sum;
}

}  // namespace

OutputResampler::OutputResampler(uint32_t rate) {
  const uint32_t g = std::gcd(rate, 48000u);
  up_ = g == 0 ? 1 : 48000u / g;
  down_ = g == 0 ? 1 : rate / g;
  const double cutoff = std::min(48000.0 / rate, 1.0) * 0.92 * std::numbers::pi;
  const double i0_beta = bessel_i0(8.0);
  table_.resize(static_cast<std::size_t>(up_) * kTaps);
  std::vector<double> row(kTaps);
  for (uint32_t p = 0; p < up_; ++p) {
    double sum = 0.0;
    for (int j = 0; j < kTaps; ++j) {
      const double x = j - 31 - static_cast<double>(p) / up_;
      const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(cutoff * x) / (cutoff * x);
      const double r = x / 32.0;
      const double window = std::fabs(r) < 1.0 ? bessel_i0(8.0 * std::sqrt(1.0 - r * r)) / i0_beta : 0.0;
      row[j] = sinc * window;
      sum += row[j];
    }
    for (int j = 0; j < kTaps; ++j) table_[p * kTaps + j] = static_cast<float>(row[j] / sum);
  }
}

std::span<const float> resample_to_48k(OutputResampler& r, std::span<const float> in, std::size_t count) {
  const std::size_t len = in.size();
  r.padded_.resize(len + 64);
  float* padded = r.padded_.data();
  for (std::size_t k = 0; k < 32; ++k) padded[k] = 2.0f * in[0] - in[32 - k];
  std::copy(in.begin(), in.end(), padded + 32);
  for (std::size_t k = 0; k < 32; ++k) padded[32 + len + k] = 2.0f * in[len - 1] - in[len - 2 - k];
  r.out_.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t q = k * r.down_;
    const std::size_t base = q / r.up_;
    const float* taps = r.table_.data() + (q % r.up_) * OutputResampler::kTaps;
    const float* x = padded + base;
    float y = 0.0f;
    for (int j = 0; j < OutputResampler::kTaps; ++j) y += x[j] * taps[j];
    r.out_[k] = std::clamp(y, -1.0f, 1.0f);
  }
  return r.out_;
}

Result<std::vector<int64_t>> tensor3(std::span<const float> data, int64_t d0, int64_t d1, int64_t d2) {
  const auto expected = static_cast<uint64_t>(d0) * static_cast<uint64_t>(d1) * static_cast<uint64_t>(d2);
  if (d0 < 0 || d1 < 0 || d2 < 0 || expected != data.size()) {
    return fail("Cannot create a tensor from raw data; shape [" + std::to_string(d0) + ", " + std::to_string(d1) +
                ", " + std::to_string(d2) + "] (" + std::to_string(expected) +
                " elements) is different from the length of the data provided (" + std::to_string(data.size()) +
                " elements)");
  }
  return std::vector<int64_t>{d0, d1, d2};
}

}  // namespace vz::voices
