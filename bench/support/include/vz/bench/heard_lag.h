#pragma once
// The lag at which what a call heard best matches what the microphone had, by normalised
// cross-correlation: first of 1 ms energy envelopes (in dB, floored at -70), which also follow a
// converted voice, then, for the user's own voice, sample by sample around the envelopes' lag.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace vz::bench {

inline constexpr std::size_t kLagEnvelope = 48;  // samples of one envelope value, at 48 kHz

inline std::vector<double> energy_envelope(std::span<const float> x) {
  std::vector<double> e(x.size() / kLagEnvelope);
  for (std::size_t m = 0; m < e.size(); ++m) {
    double sum = 0;
    for (std::size_t k = 0; k < kLagEnvelope; ++k) sum += double(x[m * kLagEnvelope + k]) * x[m * kLagEnvelope + k];
    e[m] = std::max(10 * std::log10(sum / kLagEnvelope + 1e-12), -70.0);
  }
  return e;
}

// Of a(0..n) and b(0..n), given as functions of the index.
template <class A, class B>
double normalised_correlation(A&& a, B&& b, std::size_t n) {
  double ab = 0, aa = 0, bb = 0, ma = 0, mb = 0;
  for (std::size_t i = 0; i < n; ++i) ma += a(i), mb += b(i);
  ma /= static_cast<double>(n);
  mb /= static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = a(i) - ma, y = b(i) - mb;
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// The lag (samples) at which `heard` best matches `spoken` (both from one moment on), searched up
// to `most`; `to_the_sample` for the user's own voice, else to the envelope's millisecond. None
// when `heard` is too short for the search.
inline std::optional<std::size_t> heard_lag(std::span<const float> spoken, std::span<const float> heard,
                                            std::size_t most, bool to_the_sample) {
  const std::vector<double> es = energy_envelope(spoken), eh = energy_envelope(heard);
  const std::size_t n = es.size();
  if (n == 0 || eh.size() < most / kLagEnvelope + n + 4 || heard.size() < most + spoken.size() + 4 * kLagEnvelope) {
    return std::nullopt;
  }
  double best = -2;
  std::size_t coarse = 0;
  for (std::size_t lag = 0; lag <= most / kLagEnvelope; ++lag) {
    const double c =
        normalised_correlation([&](std::size_t i) { return es[i]; }, [&](std::size_t i) { return eh[i + lag]; }, n);
    if (c > best) best = c, coarse = lag;
  }
  if (!to_the_sample) return coarse * kLagEnvelope;
  best = -2;
  std::size_t fine = coarse * kLagEnvelope;
  const std::size_t from = coarse * kLagEnvelope > 2 * kLagEnvelope ? coarse * kLagEnvelope - 2 * kLagEnvelope : 0;
  for (std::size_t lag = from; lag <= coarse * kLagEnvelope + 2 * kLagEnvelope; ++lag) {
    const double c = normalised_correlation([&](std::size_t i) { return spoken[i]; },
                                            [&](std::size_t i) { return heard[i + lag]; }, spoken.size());
    if (c > best) best = c, fine = lag;
  }
  return fine;
}

}  // namespace vz::bench
