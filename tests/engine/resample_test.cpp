#include "vz/engine/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace vz::engine {
namespace {

std::vector<float> sine(std::size_t n, double cycles_per_sample, std::size_t first = 0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * cycles_per_sample * double(first + i)));
  }
  return v;
}

TEST(Resampler, FirstBlockLacksTheLookAheadThenWholeBlocksFollow) {
  Resampler r(48000, 16000);
  std::vector<float> out;
  const std::vector<float> block(4800, 0.25f);
  r.push(block);
  r.process(out, 3.0);
  EXPECT_EQ(out.size(), 1595u);  // positions 0, 3, ..., 4782: each needs 16 later samples
  r.push(block);
  r.process(out, 3.0);
  EXPECT_EQ(out.size(), 1595u + 1600u);
  // The zeros standing before sample 0 fade the start in; past the filter's reach a constant stays.
  for (std::size_t i = 6; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.25f, 1e-6f) << i;
}

TEST(Resampler, EveryTableRowSumsToOne) {
  const std::pair<uint32_t, uint32_t> pairs[] = {{48000, 16000}, {44100, 48000}, {48000, 44100}, {16000, 16000}};
  for (const auto& [from, to] : pairs) {
    Resampler r(from, to);
    const auto table = r.table();
    ASSERT_EQ(table.size(), 257u * 32u);
    for (int p = 0; p <= 256; ++p) {
      float sum = 0.0f;
      for (int j = 0; j < 32; ++j) sum += table[p * 32 + j];
      EXPECT_NEAR(sum, 1.0f, 2e-6f) << from << "->" << to << " row " << p;
    }
  }
}

TEST(Resampler, EqualRatesOnlyDelayTheOutput) {
  Resampler r(48000, 48000);
  const auto in = sine(1000, 0.01);
  std::vector<float> out;
  r.push(in);
  r.process(out, 1.0);
  ASSERT_EQ(out.size(), 1000u - 16u);
  // Output n is input n low-passed: a slow sine comes back in place, not shifted.
  for (std::size_t n = 16; n < out.size(); ++n) ASSERT_NEAR(out[n], in[n], 1e-4f) << n;
}

TEST(Resampler, DownsamplingKeepsAToneAndDropsWhatCannotBeRepresented) {
  struct Case {
    double cycles_per_input;  // tone frequency / input rate
    bool kept;
  };
  const Case cases[] = {{1000.0 / 48000, true}, {3000.0 / 48000, true}, {12000.0 / 48000, false}};
  for (const Case& c : cases) {
    Resampler r(48000, 16000);
    std::vector<float> out;
    r.push(sine(48000, c.cycles_per_input));
    r.process(out, 3.0);
    double energy = 0.0;
    for (std::size_t i = 1000; i < 15000; ++i) energy += double(out[i]) * out[i];
    const double rms = std::sqrt(energy / 14000.0);
    if (c.kept) {
      EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.01) << c.cycles_per_input;
    } else {
      EXPECT_LT(rms, 0.01) << c.cycles_per_input;  // above the 8 kHz Nyquist of the output
    }
  }
}

TEST(Resampler, AStepChangeAppliesFromTheNextOutput) {
  // A slow ramp passes the low-pass unchanged, so each output reads back its own input position.
  auto ramp = [](std::size_t from, std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(double(from + i) * 1e-4);
    return v;
  };
  Resampler r(48000, 16000);
  std::vector<float> out;
  r.push(ramp(0, 4800));
  r.process(out, 3.0);
  const std::size_t first = out.size();
  r.push(ramp(4800, 4800));
  r.process(out, 3.0 * 1.002);
  double position = 3.0 * double(first);
  for (std::size_t m = first; m < out.size(); ++m) {
    ASSERT_NEAR(out[m], position * 1e-4, 2e-5) << m;
    position += 3.0 * 1.002;
  }
  EXPECT_GT(out.size() - first, 1590u);
}

TEST(Resampler, NoNewInputAppendsNothingAndChangesNothing) {
  const auto block = sine(4800, 0.003);
  Resampler a(44100, 48000);
  Resampler b(44100, 48000);
  std::vector<float> out_a;
  std::vector<float> out_b;
  a.push(block);
  a.process(out_a, 44100.0 / 48000);
  b.push(block);
  b.process(out_b, 44100.0 / 48000);
  const std::size_t before = out_a.size();
  a.process(out_a, 44100.0 / 48000);
  a.push({});
  a.process(out_a, 44100.0 / 48000);
  EXPECT_EQ(out_a.size(), before);
  const auto next = sine(4800, 0.003, 4800);
  a.push(next);
  a.process(out_a, 44100.0 / 48000);
  b.push(next);
  b.process(out_b, 44100.0 / 48000);
  EXPECT_EQ(out_a, out_b);
}

}  // namespace
}  // namespace vz::engine
