// The live voice analysis: its framing per rate, pitch on a steady tone, silence, and the feed's
// try-lock.
#include "vz/app/state/voice_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vz::app {
namespace {

std::vector<float> tone(double hz, uint32_t rate, size_t n, float amplitude = 0.3f) {
  std::vector<float> s(n);
  for (size_t i = 0; i < n; ++i)
    s[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return s;
}

TEST(VoiceAnalysis, FramingFollowsTheRate) {
  struct Case {
    uint32_t rate;
    uint64_t frame, decimation, n;
  };
  const Case cases[] = {{48000, 960, 4, 432}, {44100, 882, 4, 397}, {8000, 160, 1, 288}, {384000, 7680, 32, 432}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto a = VoiceAnalysis::make(c.rate);
    EXPECT_EQ(a.frame_length, c.frame);
    EXPECT_EQ(a.decimation, c.decimation);
    EXPECT_EQ(a.pitch_capacity, c.n);
  }
}

// Speech-like: 140 ms of a steady 200 Hz tone, then 60 ms of silence, so the quietest frames show
// the noise floor that voicing is judged against.
std::vector<float> phrases(size_t seconds) {
  const uint32_t rate = 48000;
  std::vector<float> s = tone(200, rate, rate * seconds);
  for (size_t i = 0; i < s.size(); ++i)
    if (i % 9600 >= 6720) s[i] = 0;
  return s;
}

TEST(VoiceAnalysis, SteadyToneGivesItsPitchAndVoicedTime) {
  VoiceAnalysis a = VoiceAnalysis::make(48000);
  const auto voice = phrases(1);
  for (size_t i = 0; i < voice.size(); i += 480) a.feed(std::span(voice).subspan(i, 480), 48000);
  ASSERT_FALSE(a.pitch.empty());
  EXPECT_EQ(a.voiced_ms, 20 * a.pitch.size());
  for (float f0 : a.pitch) EXPECT_NEAR(f0, 200.0f, 2.0f);
  EXPECT_GT(VoiceAnalysis::quantile(a.periodicity, 0.5f), 10.0f);

  const auto more = phrases(10);
  for (size_t i = 0; i < more.size(); i += 480) a.feed(std::span(more).subspan(i, 480), 48000);
  EXPECT_EQ(a.voiced_ms, 4000u);  // capped
  EXPECT_EQ(a.pitch.size(), VoiceAnalysis::kHistory);
  EXPECT_EQ(a.level.size(), VoiceAnalysis::kHistory);
}

TEST(VoiceAnalysis, SilenceIsUnvoicedAndEndsSpeaking) {
  VoiceAnalysis a = VoiceAnalysis::make(48000);
  a.feed(std::vector<float>(960 * 10, 0.0f), 48000);
  EXPECT_FALSE(a.speaking);
  a.feed(tone(200, 48000, 960 * 12), 48000);
  ASSERT_TRUE(a.speaking);
  const std::vector<float> frame(960, 0.0f);
  for (int i = 1; i <= 8; ++i) {
    a.feed(frame, 48000);
    EXPECT_EQ(a.speaking, i < 8) << "after silent frame " << i;
  }
  const size_t pitches = a.pitch.size();
  const size_t voiced = a.voiced_level.size();
  a.feed(std::vector<float>(960 * 20, 0.0f), 48000);
  EXPECT_EQ(a.level.size(), 10u + 12u + 8u + 20u);  // only the level history grows
  EXPECT_EQ(a.pitch.size(), pitches);
  EXPECT_EQ(a.voiced_level.size(), voiced);
}

TEST(VoiceAnalysis, RatesOutsideTheRangeKeepTheState) {
  VoiceAnalysis a = VoiceAnalysis::make(48000);
  a.feed(tone(200, 48000, 960 * 3), 48000);
  a.feed(std::vector<float>(960, 0.1f), 400000);
  EXPECT_EQ(a.rate, 48000u);
  EXPECT_EQ(a.level.size(), 4u);
  a.feed(std::vector<float>(160, 0.1f), 8000);  // a real change starts afresh
  EXPECT_EQ(a.rate, 8000u);
  EXPECT_EQ(a.level.size(), 1u);
}

TEST(VoiceAnalysis, NonFiniteSamplesCountAsSilence) {
  VoiceAnalysis a = VoiceAnalysis::make(48000);
  a.feed(std::vector<float>(960, std::nanf("")), 48000);
  ASSERT_EQ(a.level.size(), 1u);
  EXPECT_EQ(a.level[0], 0.0f);
  a.feed(tone(200, 48000, 960 * 30), 48000);
  EXPECT_FALSE(a.pitch.empty());  // the filters were not poisoned
}

}  // namespace
}  // namespace vz::app
