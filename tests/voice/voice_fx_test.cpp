// The effects chain: exact delays when neutral, the limiter, the band fade near Nyquist, and the
// pitch shifter's fade-in, pitch and wind-down.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "vz/voices/psola.h"
#include "vz/voices/voice_fx.h"

namespace vz::voices {
namespace {

constexpr uint32_t kRate = 48000;

std::vector<float> noise_like(std::size_t n, float amplitude = 0.3f) {
  std::vector<float> x(n);
  uint32_t state = 12345;
  for (float& v : x) {
    state = state * 1664525u + 1013904223u;
    v = amplitude * (static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f);
  }
  return x;
}

std::vector<float> tone(std::size_t n, double hz, float amplitude, uint32_t rate = kRate) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
  return x;
}

void run(VoiceFx& fx, const VoiceControls& c, std::vector<float>& x, std::size_t block = 480) {
  for (std::size_t i = 0; i < x.size(); i += block)
    fx.process(c, std::span(x).subspan(i, std::min(block, x.size() - i)));
}

VoiceControls with(std::size_t index, int8_t value) {
  VoiceControls c;
  c[index] = value;
  return c;
}

// The frequency of a steady tone from its zero crossings over [from, to).
double frequency(const std::vector<float>& x, std::size_t from, std::size_t to, uint32_t rate = kRate) {
  std::size_t first = 0, last = 0, crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

TEST(VoiceFx, NeutralChainDelaysOrPassesBitForBit) {
  const auto input = noise_like(kRate);
  {
    VoiceFx fx(kRate, Shifter::kWith);
    Psola psola(kRate);
    EXPECT_EQ(psola.latency(), 2328u);
    const uint32_t delay = fx.latency_samples();
    EXPECT_GT(delay, psola.latency());
    auto x = input;
    run(fx, {}, x);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], i < delay ? 0.0f : input[i - delay]) << i;
  }
  {
    // The coach's offline pattern: chunks of at most 512, latency_samples zeros after the take, the
    // output kept from latency_samples on.
    VoiceFx fx(kRate, Shifter::kWith);
    const uint32_t delay = fx.latency_samples();
    auto x = input;
    x.resize(input.size() + delay, 0.0f);
    run(fx, {}, x, 512);
    ASSERT_EQ(std::vector<float>(x.begin() + delay, x.end()), input);
  }
  {
    VoiceFx fx(kRate, Shifter::kWithout);
    EXPECT_EQ(fx.latency_samples(), 0u);
    auto x = input;
    x[100] = std::numeric_limits<float>::quiet_NaN();
    x[200] = std::numeric_limits<float>::infinity();
    run(fx, {}, x);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], i == 100 || i == 200 ? 0.0f : input[i]) << i;
  }
}

TEST(VoiceFx, LimiterHoldsThenReleasesAndBypassPassesPeaks) {
  VoiceFx fx(kRate, Shifter::kWithout);
  const VoiceControls level = with(VoiceControls::kLevel, 1);
  std::vector<float> settle(kRate / 2, 0.0f);
  run(fx, level, settle);
  const float gain = static_cast<float>(std::pow(10.0, 0.01 * 9 / 20));
  std::vector<float> x(kRate / 5, 0.01f);
  x[0] = 2.0f;
  fx.process(level, x);
  EXPECT_NEAR(x[0], 0.94f, 1e-6);
  const float held = 0.94f / (2.0f * gain);
  for (std::size_t i = 1; i <= kRate / 100; ++i) ASSERT_NEAR(x[i], 0.01f * gain * held, 1e-7) << i;
  // 55 ms after the hold, 1 - e^-1 of the way back.
  const float expected = held + (1.0f - held) * (1.0f - std::exp(-1.0f));
  EXPECT_NEAR(x[kRate / 100 + kRate * 55 / 1000] / (0.01f * gain), expected, 2e-3);

  VoiceFx bypass(kRate, Shifter::kWithout);
  std::vector<float> peak = {0.1f, 2.0f, -3.0f, 0.2f};
  bypass.process({}, peak);
  EXPECT_EQ(peak, (std::vector<float>{0.1f, 2.0f, -3.0f, 0.2f}));
}

TEST(VoiceFx, BandsFadeOutNearNyquist) {
  // At 16 kHz the air band (9500 Hz) lies past the fade: the chain stays in bypass.
  const auto input = noise_like(16000);
  VoiceFx low(16000, Shifter::kWithout);
  auto x = input;
  run(low, with(VoiceControls::kAir, 100), x, 160);
  EXPECT_EQ(x, input);
  // At 48 kHz it does change the sound.
  VoiceFx high(kRate, Shifter::kWithout);
  auto y = noise_like(kRate);
  const auto before = y;
  run(high, with(VoiceControls::kAir, 100), y);
  EXPECT_NE(y, before);
}

TEST(VoiceFx, PitchShifterFadesInShiftsAndWindsDown) {
  const std::size_t n = kRate;
  const auto input = tone(n, 220, 0.3f);
  VoiceFx shifted(kRate, Shifter::kWith), plain(kRate, Shifter::kWith);
  auto x = input, reference = input;
  run(shifted, with(VoiceControls::kPitch, 100), x);
  run(plain, {}, reference);
  // No wet signal for L + m samples after activation, then a 10 ms fade in.
  Psola sizes(kRate);
  const std::size_t quiet = sizes.latency() + sizes.longest_period();
  ASSERT_EQ(quiet, 2968u);
  for (std::size_t i = 0; i < quiet; ++i) ASSERT_EQ(x[i], reference[i]) << i;
  // The formant shifter's delay D comes after the pitch shifter: the first wet sample leaves D later.
  const std::size_t d = shifted.latency_samples() - sizes.latency();
  EXPECT_NE(x[quiet + d], reference[quiet + d]);
  const double f0 = frequency(x, n / 2, n);
  EXPECT_NEAR(f0 / 220.0, std::sqrt(2.0), 0.01 * std::sqrt(2.0)) << f0;

  // Back to 0: the wet signal fades out and the shifter deactivates; then it is the delayed input.
  std::vector<float> tail = tone(n / 2, 220, 0.3f), tail_reference = tail;
  run(shifted, {}, tail);
  run(plain, {}, tail_reference);
  const std::size_t settled = n / 4;
  for (std::size_t i = settled; i < tail.size(); ++i) ASSERT_EQ(tail[i], tail_reference[i]) << i;
}

TEST(VoiceFx, QuietInputGivesUnvoicedMarksAndNoShift) {
  // RMS below 0.002: the grains are laid out as taken, so the wet signal is the delayed input.
  const auto input = tone(kRate, 220, 0.002f);
  VoiceFx shifted(kRate, Shifter::kWith), plain(kRate, Shifter::kWith);
  auto x = input, reference = input;
  run(shifted, with(VoiceControls::kPitch, 100), x);
  run(plain, {}, reference);
  for (std::size_t i = kRate / 4; i < x.size(); ++i) ASSERT_NEAR(x[i], reference[i], 1e-5) << i;
}

}  // namespace
}  // namespace vz::voices
