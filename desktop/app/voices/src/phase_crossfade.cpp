// The alignment search and the phase-aware crossfade of consecutive conversion results.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "vz/voices/voice_thread.h"

namespace vz::voices {
namespace {

constexpr std::size_t kAnchor = 256;  // phasors are recomputed directly this often
constexpr std::size_t kGroup = PhaseCrossfade::kGroup;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// One analysis sample: both spectra gain the sample times each bin's phasor. Restrict-qualified
// parameters let the loop run across bins in vector registers; every bin's sum keeps its order.
void accumulate(std::size_t k, float a, float b, const float* __restrict pr, const float* __restrict pi,
                float* __restrict ore, float* __restrict oim, float* __restrict nre, float* __restrict nim) {
  for (std::size_t l = 0; l < k; ++l) {
    ore[l] += a * pr[l];
    oim[l] += a * pi[l];
    nre[l] += b * pr[l];
    nim[l] += b * pi[l];
  }
}

// Every phasor advances by its bin's step.
void rotate(std::size_t k, float* __restrict pr, float* __restrict pi, const float* __restrict sr,
            const float* __restrict si) {
  for (std::size_t l = 0; l < k; ++l) {
    const float re = pr[l] * sr[l] - pi[l] * si[l];
    const float im = pr[l] * si[l] + pi[l] * sr[l];
    pr[l] = re;
    pi[l] = im;
  }
}

void keep_real(std::size_t k, const float* __restrict pr, float* __restrict row) {
  for (std::size_t l = 0; l < k; ++l) row[l * kGroup] = pr[l];
}

}  // namespace

std::size_t sola_offset(std::span<const float> r, std::span<const float> t, std::size_t search) {
  const std::size_t x = t.size();
  double energy = 0.0;
  for (std::size_t i = 0; i < x; ++i) energy += double(r[i]) * r[i];
  double best = std::numeric_limits<double>::lowest();
  std::size_t k = 0;
  for (std::size_t j = 0; j <= search; ++j) {
    if (j > 0) energy += double(r[x - 1 + j]) * r[x - 1 + j] - double(r[j - 1]) * r[j - 1];
    double c = 0.0;
    for (std::size_t i = 0; i < x; ++i) c += double(r[j + i]) * t[i];
    const double score = c / std::sqrt(std::max(energy, 0.0) + 1e-8);
    if (score > best) {
      best = score;
      k = j;
    }
  }
  return k;
}

PhaseCrossfade::PhaseCrossfade(std::size_t length) {
  const std::size_t x = length;
  fade_in_.resize(x);
  fade_out_.resize(x);
  mid_.resize(x);
  const float half_pi = std::numbers::pi_v<float> / 2.0f;
  for (std::size_t i = 0; i < x; ++i) {
    const float s = std::sin(half_pi * static_cast<float>(i) / static_cast<float>(x - 1));
    fade_in_[i] = s * s;
    fade_out_[i] = 1.0f - fade_in_[i];
    mid_[i] = std::sqrt(fade_in_[i] * fade_out_[i]);
  }
  const std::size_t k = x == 0 ? 0 : x / 2 + 1;
  base_angle_.resize(k);
  for (std::size_t l = 0; l < k; ++l) base_angle_[l] = -kTwoPi * static_cast<double>(l) / static_cast<double>(x);
  for (auto* v : {&step_re_, &step_im_, &p_re_, &p_im_, &amp_, &old_re_, &old_im_, &new_re_, &new_im_}) v->resize(k);
  omega_.resize(k);
  phase0_.resize(k);
  rows_.resize(k * kGroup);
}

void PhaseCrossfade::apply(std::span<float> fresh, std::span<const float> old) {
  const std::size_t x = fade_in_.size();
  const std::size_t k = base_angle_.size();
  if (x == 0) return;
  float* __restrict pr = p_re_.data();
  float* __restrict pi = p_im_.data();
  float* __restrict sr = step_re_.data();
  float* __restrict si = step_im_.data();
  float* __restrict ore = old_re_.data();
  float* __restrict oim = old_im_.data();
  float* __restrict nre = new_re_.data();
  float* __restrict nim = new_im_.data();
  for (std::size_t l = 0; l < k; ++l) {
    sr[l] = static_cast<float>(std::cos(base_angle_[l]));
    si[l] = static_cast<float>(std::sin(base_angle_[l]));
    ore[l] = oim[l] = nre[l] = nim[l] = 0.0f;
  }
  // Analysis: the windowed spectra of the old tail and the new start, by rotating phasors.
  for (std::size_t n = 0; n < x; ++n) {
    if (n % kAnchor == 0) {
      for (std::size_t l = 0; l < k; ++l) {
        const double angle = static_cast<double>(n) * base_angle_[l];
        pr[l] = static_cast<float>(std::cos(angle));
        pi[l] = static_cast<float>(std::sin(angle));
      }
    }
    accumulate(k, old[n] * mid_[n], mid_[n] * fresh[n], pr, pi, ore, oim, nre, nim);
    rotate(k, pr, pi, sr, si);
  }
  // Per bin: summed amplitude, and the frequency that turns the old phase into the new one.
  for (std::size_t l = 0; l < k; ++l) {
    const double ao = std::hypot(double(ore[l]), double(oim[l]));
    const double an = std::hypot(double(nre[l]), double(nim[l]));
    const double phi_o = std::atan2(double(oim[l]), double(ore[l]));
    const double phi_n = std::atan2(double(nim[l]), double(nre[l]));
    const double d = phi_n - phi_o;
    const double wrapped = d - kTwoPi * std::floor(d / kTwoPi + 0.5);
    amp_[l] = static_cast<float>((l == 0 || l == x / 2) ? ao + an : 2.0 * (ao + an));
    omega_[l] = (kTwoPi * static_cast<double>(l) + wrapped) / static_cast<double>(x);
    phase0_[l] = phi_o;
    sr[l] = static_cast<float>(std::cos(omega_[l]));
    si[l] = static_cast<float>(std::sin(omega_[l]));
  }
  // Synthesis. Each sample's bridge sums its bins in ascending order; eight samples are summed side
  // by side (their phasors taken from the same recurrence) so that the sums do not wait on each other.
  const auto x_f = static_cast<float>(x);
  const float* __restrict amp = amp_.data();
  float* __restrict rows = rows_.data();  // [bin][sample of the group]
  for (std::size_t chunk = 0; chunk < x; chunk += kAnchor) {
    for (std::size_t l = 0; l < k; ++l) {
      const double angle = omega_[l] * static_cast<double>(chunk) + phase0_[l];
      pr[l] = static_cast<float>(std::cos(angle));
      pi[l] = static_cast<float>(std::sin(angle));
    }
    const std::size_t end = std::min(chunk + kAnchor, x);
    for (std::size_t n0 = chunk; n0 < end; n0 += kGroup) {
      const std::size_t g = std::min(kGroup, end - n0);
      for (std::size_t j = 0; j < g; ++j) {
        keep_real(k, pr, rows + j);
        rotate(k, pr, pi, sr, si);
      }
      float bridge[kGroup] = {};
      for (std::size_t l = 0; l < k; ++l) {
        const float a = amp[l];
        for (std::size_t j = 0; j < kGroup; ++j) bridge[j] += a * rows[l * kGroup + j];
      }
      for (std::size_t j = 0; j < g; ++j) {
        const std::size_t n = n0 + j;
        fresh[n] = old[n] * fade_out_[n] * fade_out_[n] + fresh[n] * fade_in_[n] * fade_in_[n] +
                   mid_[n] * bridge[j] / x_f;
      }
    }
  }
}

}  // namespace vz::voices
