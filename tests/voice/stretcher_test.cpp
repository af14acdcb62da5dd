// The formant shifter: exact reconstruction at 0, the same output whatever the call size, and a
// vowel whose resonances move while its harmonics stay.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "vz/voices/stretcher.h"

namespace vz::voices {
namespace {

constexpr uint32_t kRate = 48000;

std::vector<float> run(Stretcher& s, const std::vector<float>& in, std::size_t call) {
  std::vector<float> out(in.size());
  for (std::size_t i = 0; i < in.size(); i += call) {
    const std::size_t k = std::min(call, in.size() - i);
    s.process(std::span(in).subspan(i, k), std::span(out).subspan(i, k));
  }
  return out;
}

// A 120 Hz pulse train through two resonators (700 and 1200 Hz).
std::vector<float> vowel(std::size_t n) {
  std::vector<float> out(n);
  struct Resonator {
    double a1, a2, y1 = 0, y2 = 0;
    Resonator(double hz, double bandwidth) {
      const double r = std::exp(-std::numbers::pi * bandwidth / kRate);
      a1 = 2 * r * std::cos(2 * std::numbers::pi * hz / kRate);
      a2 = -r * r;
    }
    double run(double x) {
      const double y = x + a1 * y1 + a2 * y2;
      y2 = y1;
      y1 = y;
      return y;
    }
  };
  Resonator f1(700, 90), f2(1200, 110);
  for (std::size_t i = 0; i < n; ++i) {
    const double pulse = i % (kRate / 120) == 0 ? 1.0 : 0.0;
    out[i] = static_cast<float>(0.02 * (f1.run(pulse) + 0.7 * f2.run(pulse)));
  }
  return out;
}

// Amplitude of the component at `hz` over [from, from + length).
double amplitude(const std::vector<float>& x, std::size_t from, std::size_t length, double hz) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / length);
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / kRate;
    re += w * x[from + i] * std::cos(phase);
    im += w * x[from + i] * std::sin(phase);
  }
  return std::hypot(re, im);
}

// The envelope peak between lo and hi Hz, read off the harmonics of `f0` with a parabola in dB.
double envelope_peak(const std::vector<float>& x, std::size_t from, std::size_t length, double f0, double lo,
                     double hi) {
  std::vector<double> db;
  for (int h = 1; h * f0 < 4000; ++h) db.push_back(20 * std::log10(amplitude(x, from, length, h * f0) + 1e-12));
  int best = -1;
  for (int h = 1; h + 1 < static_cast<int>(db.size()); ++h) {
    const double hz = (h + 1) * f0;
    if (hz < lo || hz > hi) continue;
    if (best < 0 || db[h] > db[best]) best = h;
  }
  const double a = db[best - 1], b = db[best], c = db[best + 1];
  const double offset = 0.5 * (a - c) / (a - 2 * b + c);
  return (best + 1 + offset) * f0;
}

TEST(Stretcher, AtZeroSemitonesGivesTheInputBackAfterItsLatency) {
  for (uint32_t rate : {48000u, 22050u}) {  // 22050: an odd window, zero-padded
    Stretcher s(1, rate / 40, rate / 160);
    const uint32_t delay = s.input_latency() + s.output_latency();
    std::vector<float> in(rate / 2);
    for (std::size_t i = 0; i < in.size(); ++i)
      in[i] = 0.3f * std::sin(0.01f * i * i / 1000.0f) + 0.1f * std::sin(0.3f * i);
    s.set_transpose_semitones(0.0f, 0.125f);
    s.set_formant_semitones(0.0f, true);
    const auto out = run(s, in, 137);
    for (std::size_t i = 0; i < delay; ++i) ASSERT_EQ(out[i], 0.0f) << rate << " at " << i;
    for (std::size_t i = delay; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i - delay], 1e-5) << rate << " at " << i;
  }
}

TEST(Stretcher, CallSizeDoesNotChangeTheOutput) {
  const auto in = vowel(kRate / 2);
  std::vector<std::vector<float>> outs;
  for (std::size_t call : {1u, 120u, 512u}) {
    Stretcher s(1, kRate / 40, kRate / 160);
    s.set_formant_semitones(2.0f, true);
    outs.push_back(run(s, in, call));
  }
  EXPECT_EQ(outs[0], outs[1]);
  EXPECT_EQ(outs[0], outs[2]);
}

TEST(Stretcher, MovesTheResonancesAndKeepsTheHarmonics) {
  const auto in = vowel(kRate);
  Stretcher s(1, kRate / 40, kRate / 160);
  s.set_formant_semitones(2.0f, true);
  const auto out = run(s, in, 480);
  const std::size_t from = kRate / 2, length = kRate / 4;
  const double ratio = std::exp2(2.0 / 12.0);
  const double f1_in = envelope_peak(in, from, length, 120, 500, 900);
  const double f1_out = envelope_peak(out, from, length, 120, 500, 1000);
  const double f2_in = envelope_peak(in, from, length, 120, 1000, 1400);
  const double f2_out = envelope_peak(out, from, length, 120, 1100, 1600);
  EXPECT_NEAR(f1_out / f1_in, ratio, 0.03 * ratio) << f1_in << " -> " << f1_out;
  EXPECT_NEAR(f2_out / f2_in, ratio, 0.03 * ratio) << f2_in << " -> " << f2_out;
  // The harmonics stay on 120 Hz: nearly all energy sits on multiples of 120, none halfway.
  for (double hz : {720.0, 840.0, 1320.0}) {
    EXPECT_GT(amplitude(out, from, length, hz), 20 * amplitude(out, from, length, hz + 60)) << hz;
  }
}

}  // namespace
}  // namespace vz::voices
