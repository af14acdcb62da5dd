#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "voice_fixtures.h"
#include "vz/voices/pitch.h"
#include "vz/voices/rvc_model.h"

namespace vz::voices {
namespace {

constexpr double kCentsOffset = 1997.379408437619;

double expected_hz(const std::vector<float>& row, int lo, int hi) {
  double weighted = 0.0;
  double weights = 0.0;
  for (int k = lo; k < hi; ++k) {
    weighted += (20.0 * k + kCentsOffset) * row[k];
    weights += row[k];
  }
  return 10.0 * std::pow(2.0, weighted / weights / 1200.0);
}

TEST(Salience, DecodesTheNineBinsAroundThePeakClippedAtTheEdges) {
  struct Case {
    int peak;
    float height;
    int lo, hi;  // the bins that count; < 0: 0 Hz
  };
  const Case cases[] = {
      {2, 1.0f, 0, 7}, {358, 1.0f, 354, 360}, {180, 1.0f, 176, 185}, {180, 0.03f, -1, -1}, {180, 0.0301f, 176, 185}};
  for (const Case& c : cases) {
    // Every bin carries weight, so a wrong range shows in the average.
    std::vector<float> row(360, 0.02f);
    for (int k = 0; k < 360; ++k) row[k] = std::min(c.height, 0.01f + 0.0001f * float(k % 7));
    row[c.peak] = c.height;
    std::vector<float> two_frames = row;
    two_frames.insert(two_frames.end(), row.begin(), row.end());
    std::vector<float> f0;
    decode_salience(two_frames, 2, f0);
    ASSERT_EQ(f0.size(), 2u);
    if (c.lo < 0) {
      EXPECT_EQ(f0[0], 0.0f) << c.peak;
    } else {
      EXPECT_NEAR(f0[0], expected_hz(row, c.lo, c.hi), 1e-3 * f0[0]) << c.peak;
    }
    EXPECT_EQ(f0[1], f0[0]);
  }
}

TEST(Salience, MirrorPaddingSkipsTheLastValue) {
  std::vector<float> out;
  const std::vector<float> mel = {1, 2, 3, 4, 5, 10, 20, 30, 40, 50};  // two rows of five
  mirror_pad(mel, 2, 5, 8, out);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5, 4, 3, 2, 10, 20, 30, 40, 50, 40, 30, 20}));
  mirror_pad(std::vector<float>{7, 8}, 1, 2, 5, out);
  EXPECT_EQ(out, (std::vector<float>{7, 8, 7, 7, 7}));  // past the start it stays at entry 0
  EXPECT_EQ(mel_pad_length(0), 32u);
  EXPECT_EQ(mel_pad_length(30), 32u);
  EXPECT_EQ(mel_pad_length(32), 32u);
  EXPECT_EQ(mel_pad_length(33), 64u);
}

TEST(PitchStats, StartsFromThePriorOrTheSeed) {
  struct Case {
    bool has_prior;
    float prior, target;
    int32_t shift;
    bool prior_kept;
  };
  const Case cases[] = {
      {true, 120.0f, 240.0f, 12, true},   {false, 0.0f, 319.3f, 12, false}, {true, 40.0f, 319.3f, 12, false},
      {true, 1200.0f, 319.3f, 12, false}, {false, 0.0f, 100.0f, -8, false}, {false, 0.0f, 0.0f, 0, false},
  };
  for (const Case& c : cases) {
    const PitchStats s = PitchStats::create(c.has_prior, c.target, c.prior);
    EXPECT_EQ(s.shift, c.shift) << c.prior << " " << c.target;
    EXPECT_EQ(s.has_prior, c.prior_kept) << c.prior;
    if (!c.prior_kept) {
      EXPECT_EQ(s.hist[PitchStats::kSeedBin], 30.0) << c.prior;
      EXPECT_EQ(s.total, 30.0);
    }
  }
}

TEST(PitchStats, JumpsFreelyThenMovesOneSemitonePerTwoHundredFrames) {
  PitchStats s = PitchStats::create(false, 100.0f, 0.0f);
  PitchReport report;
  const std::vector<float> voice(29, 200.0f);
  s.learn(voice);
  EXPECT_EQ(s.shift, -8);  // 29 frames still weigh less than the seed's 30
  s.learn(std::vector<float>(2, 200.0f));
  EXPECT_EQ(s.shift, -12);
  EXPECT_NEAR(s.median(), 200.0f, 1.0f);
  s.learn(std::vector<float>(800 - 31, 200.0f));
  s.publish(report);
  EXPECT_EQ(report.count.load(), 800u);
  EXPECT_TRUE(report.settled.load());
  // A new desired value of -9: one semitone at once (200 frames have passed), then one per 200.
  s.target_hz = 100.0f * std::exp2(3.0f / 12.0f);
  std::vector<int32_t> shifts;
  for (int step = 0; step < 60; ++step) {
    s.learn(std::vector<float>(10, 200.0f));
    shifts.push_back(s.shift);
  }
  EXPECT_EQ(shifts[0], -11);
  EXPECT_EQ(shifts[18], -11);
  EXPECT_EQ(shifts[20], -10);
  EXPECT_EQ(shifts[40], -9);
  EXPECT_EQ(shifts[59], -9);
  // Unvoiced and out-of-range frames are not observations.
  const uint64_t count = s.count;
  s.learn(std::vector<float>{0.0f, 49.0f, 1101.0f, NAN});
  EXPECT_EQ(s.count, count);
}

TEST(Voicing, KeepsPeriodicFramesAndSilencesTheRest) {
  constexpr std::size_t kLen = 42560;
  constexpr std::size_t kPitchLen = 4800;
  std::vector<float> tone(kLen);
  for (std::size_t i = 0; i < kLen; ++i) tone[i] = std::sin(2.0 * std::numbers::pi * 200.0 * double(i) / 16000.0);
  std::vector<float> noise(kLen);
  uint32_t x = 1;
  for (float& v : noise) {
    x = x * 1664525u + 1013904223u;
    v = float(x >> 8) / float(1 << 24) - 0.5f;
  }
  struct Case {
    const std::vector<float>* window;
    std::size_t pitch_len;
    float threshold;
    float expected_frame_5;
  };
  const Case cases[] = {
      {&tone, kPitchLen, 0.5f, 200.0f},   // periodic: kept
      {&noise, kPitchLen, 0.5f, 0.0f},    // no periodicity: unvoiced
      {&noise, kPitchLen, 0.0f, 200.0f},  // threshold 0: the test is off
  };
  for (const Case& c : cases) {
    std::vector<float> f0(30, 200.0f);
    voicing_test(*c.window, c.pitch_len, c.threshold, f0);
    EXPECT_EQ(f0[5], c.expected_frame_5) << c.threshold;
  }
  // A pitch window as long as the whole window: frame 0's analysis would start before it.
  std::vector<float> f0(30, 200.0f);
  voicing_test(tone, kLen, 0.5f, f0);
  EXPECT_EQ(f0[0], 0.0f);
  EXPECT_EQ(f0[5], 200.0f);
}

TEST(CoarseCode, RoundsHalvesToEvenWithinOneTo255) {
  struct Case {
    float hz, f0_min, f0_max;
    int64_t code;
  };
  const Case cases[] = {
      {0.0f, -1.5f, 252.5f, 2},   // exactly 2.5
      {0.0f, -2.5f, 251.5f, 4},   // exactly 3.5
      {0.0f, 77.0f, 1064.0f, 1},  // unvoiced with a positive f0_min
      {5000.0f, 77.0f, 1064.0f, 255}, {NAN, 77.0f, 1064.0f, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(coarse_code(c.hz, c.f0_min, c.f0_max), c.code) << c.hz << " " << c.f0_min;
}

}  // namespace
}  // namespace vz::voices
