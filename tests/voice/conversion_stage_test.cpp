// The feed's voice stage against a stream whose "conversion thread" is the test itself: it answers
// every block at once (in time), or stops answering, so the crossfade, the late count, resets and
// the adoption of the loader's streams can be followed sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fake_conversion.h"
#include "vz/voices/conversion_stage.h"
#include "vz/voices/pitch.h"

namespace vz::voices {
namespace {

constexpr uint32_t kRate = 48000;
constexpr std::size_t kBlock = 480;
constexpr float kDry = 0.1f;
constexpr float kConverted = 0.5f;

using test::fake_stream;
using test::FakeConversion;

struct StageFixture : ::testing::Test {
  LoadedVoiceSlot slot;
  LiveVoiceControls live;
  ConversionStage stage{slot, live};
  std::optional<FakeConversion> fake;

  void publish() {
    std::lock_guard lock(slot.mutex);
    slot.stream = fake_stream(fake);
    ++slot.generation;
  }
  // One block of dry voice through the stage; the fake answers after it.
  std::vector<float> block(uint32_t rate = kRate) {
    std::vector<float> x(kBlock, kDry);
    stage.process(rate, x);
    if (fake) fake->answer();
    return x;
  }
  ~StageFixture() override { VOICE_PITCH_SEMITONES.store(0.0f); }
};

TEST_F(StageFixture, WithoutAVoiceOnlyTheEffectsRun) {
  auto out = block();
  EXPECT_EQ(out, std::vector<float>(kBlock, 0.0f));  // still inside the effects' delay
  const double effects_ms = stage.effects()->latency_samples() * 1000.0 / kRate;
  EXPECT_DOUBLE_EQ(stage.latency_ms().total_ms, effects_ms);
  EXPECT_EQ(stage.latency_ms().conversion_ms, 0.0);
}

TEST_F(StageFixture, DefaultGeometryAndAFadeToTheConvertedVoice) {
  publish();
  block();
  const ConversionStream& s = *stage.stream();
  EXPECT_EQ(s.delay, 14880u);
  EXPECT_EQ(s.offset, 3360);
  EXPECT_DOUBLE_EQ(stage.latency_ms().conversion_ms, 310.0);
  // The converted voice is due once the stream has run delay - offset samples; 5 ms later the
  // crossfade is complete and only the converted voice is heard.
  const std::size_t due = (s.delay - static_cast<uint64_t>(s.offset)) / kBlock;
  for (std::size_t b = 1; b < due; ++b) {
    block();
    EXPECT_EQ(stage.stream()->gain, 0.0f) << b;
  }
  block();
  EXPECT_EQ(stage.stream()->gain, 1.0f);
  EXPECT_EQ(stage.stream()->stats->late.load(), 0u);
  // Past the effects' delay the output is the converted voice alone.
  const std::size_t effects_blocks = stage.effects()->latency_samples() / kBlock + 2;
  std::vector<float> out;
  for (std::size_t b = 0; b < effects_blocks; ++b) out = block();
  EXPECT_EQ(out, std::vector<float>(kBlock, kConverted));
}

TEST_F(StageFixture, MissingPiecesFadeOutThenCountAsLate) {
  publish();
  const std::size_t warm = 40;
  for (std::size_t b = 0; b < warm; ++b) block();
  ASSERT_EQ(stage.stream()->gain, 1.0f);
  fake->answering = false;
  // The pieces already answered cover the positions sent so far; the gain must be 0 by their end.
  const int64_t last_converted = static_cast<int64_t>(warm * kBlock) - 1;
  uint64_t samples_after = 0;
  while (true) {
    const ConversionStream& s = *stage.stream();
    const int64_t at_end = static_cast<int64_t>(s.position + kBlock) - static_cast<int64_t>(s.delay) + s.offset;
    block();
    if (at_end > last_converted + 1) {
      samples_after = static_cast<uint64_t>(at_end - (last_converted + 1));
      break;
    }
    ASSERT_LT(stage.stream()->position, 100 * kBlock);
  }
  EXPECT_EQ(stage.stream()->gain, 0.0f);
  EXPECT_EQ(stage.stream()->stats->late.load(), samples_after);
  for (int b = 0; b < 3; ++b) block();
  EXPECT_EQ(stage.stream()->stats->late.load(), samples_after + 3 * kBlock);
}

// The longest run of silent samples in `out`.
std::size_t longest_silence(const std::vector<float>& out) {
  std::size_t longest = 0, run = 0;
  for (float s : out) {
    run = s == 0.0f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// The feed resets the stage after every gap in the capture. The voice goes on: first the dry voice
// not yet played, then the dry voice as it comes, through the effects, until the converted voice is
// back. Nothing falls silent.
TEST_F(StageFixture, AfterAResetTheDryVoicePlaysUntilTheConvertedVoiceIsBack) {
  publish();
  for (int b = 0; b < 60; ++b) block();
  ASSERT_EQ(stage.stream()->gain, 1.0f);
  fake->answering = false;  // the converted voice stays away
  stage.reset();
  std::vector<float> out;
  for (int b = 0; b < 60; ++b) {  // 600 ms, past the conversion's 310 ms delay
    const auto x = block();
    out.insert(out.end(), x.begin(), x.end());
  }
  EXPECT_EQ(longest_silence(out), 0u) << "silent samples after the reset, of " << out.size();
  EXPECT_EQ(out.back(), kDry);
  EXPECT_EQ(stage.stream()->gain, 0.0f);

  // The converted voice comes back and takes over again.
  fake->answering = true;
  for (int b = 0; b < 60; ++b) block();
  EXPECT_EQ(stage.stream()->gain, 1.0f);
  EXPECT_EQ(block(), std::vector<float>(kBlock, kConverted));
}

// The voice crosses over in 5 ms both ways: to the converted voice when it arrives and back to
// the dry voice when it stops coming, never in one step.
TEST_F(StageFixture, TheVoiceCrossesOverInFiveMillisecondsBothWays) {
  publish();
  std::vector<float> heard;
  auto run = [&](std::size_t blocks) {
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::vector<float> out = block();
      heard.insert(heard.end(), out.begin(), out.end());
    }
  };
  run(60);
  fake->answering = false;
  run(60);
  // The stage starts silent (the dry voice comes as late as the converted one): the voice fades in
  // from silence, and out again to the dry voice. A crossover is the stretch between two levels.
  auto at_level = [&](std::size_t i, float level) { return std::abs(heard[i] - level) < 1e-6f; };
  std::size_t first_converted = 0;
  while (first_converted < heard.size() && !at_level(first_converted, kConverted)) ++first_converted;
  std::size_t last_silent = first_converted;
  while (last_silent > 0 && !at_level(last_silent, 0.0f)) --last_silent;
  std::size_t first_dry = first_converted;
  while (first_dry < heard.size() && !at_level(first_dry, kDry)) ++first_dry;
  ASSERT_LT(first_dry, heard.size());
  std::size_t last_converted = first_dry;
  while (last_converted > first_converted && !at_level(last_converted, kConverted)) --last_converted;
  ASSERT_GT(last_converted - first_converted, 10 * kBlock) << "the converted voice heard alone in between";
  const std::size_t five_ms = kRate * 5 / 1000;
  for (const std::size_t crossover : {first_converted - last_silent - 1, first_dry - last_converted - 1}) {
    EXPECT_GE(crossover, five_ms - 2);
    EXPECT_LE(crossover, five_ms);
  }
}

TEST_F(StageFixture, RateChangeResetsTheStreamAndGenerationChangeDropsIt) {
  publish();
  block();
  const uint64_t sequence = stage.stream()->sequence;
  block(16000);
  EXPECT_EQ(stage.stream()->sequence, sequence + 1);
  EXPECT_EQ(stage.stream()->delay, 4960u);  // 310 ms at 16 kHz
  EXPECT_EQ(fake->reset_sequences.back(), sequence + 1);
  EXPECT_EQ(stage.stream()->stats->resets.load(), 2u);  // the first rate and the change

  // A load request empties the slot and raises the generation; a busy slot is only tried.
  {
    std::lock_guard lock(slot.mutex);
    ++slot.generation;
  }
  std::unique_lock held(slot.mutex);
  std::vector<float> x(kBlock, kDry);
  stage.process(kRate, x);
  EXPECT_TRUE(stage.stream().has_value());
  held.unlock();
  block();
  EXPECT_FALSE(stage.stream().has_value());
  // The voice that played crossfades into the unconverted one over 20 ms, then its conversion end
  // goes: the fake's job channel is closed.
  EXPECT_TRUE(stage.handing_over());
  block();
  block();
  EXPECT_FALSE(stage.handing_over());
  while (fake->jobs.try_recv()) {
  }
  EXPECT_EQ(fake->jobs.try_recv().error(), core::RecvError::kSenderDropped);
}

// A second voice published while the first plays converted: the first goes on until the second has
// converted audio of its own input for a block and a crossfade, from its latency after its first
// block on (or, when it never brings any, for its latency
// and a second more), then the two are crossfaded over 20 ms. The call never hears a sample of silence.
TEST_F(StageFixture, ANewStreamTakesOverFromThePlayingOneWithoutSilence) {
  struct Case {
    const char* name;
    bool second_answers;
    float second_level;   // what the second voice plays once it has taken over
    std::size_t over_by;  // blocks after which the hand-over is over
  };
  const Case cases[] = {
      {"the second voice brings converted audio", true, 0.3f, 31 + 15 + 3},
      {"the second voice brings none: its dry voice", false, kDry, 131 + 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedVoiceSlot own_slot;
    ConversionStage own_stage(own_slot, live);
    std::optional<FakeConversion> first, second;
    const auto play = [&](std::vector<float>* heard) {
      std::vector<float> x(kBlock, kDry);
      own_stage.process(kRate, x);
      if (first) first->answer();
      if (second) second->answer();
      if (heard) heard->insert(heard->end(), x.begin(), x.end());
    };
    {
      std::lock_guard lock(own_slot.mutex);
      own_slot.stream = fake_stream(first);
      ++own_slot.generation;
    }
    for (int b = 0; b < 80; ++b) play(nullptr);  // past the converted voice's due time and the effects'
    ASSERT_EQ(own_stage.stream()->gain, 1.0f);
    {
      std::lock_guard lock(own_slot.mutex);
      own_slot.stream = fake_stream(second);
      second->converted = 0.3f;
      second->answering = c.second_answers;
      ++own_slot.generation;
    }
    std::vector<float> heard;
    std::size_t over = 0;
    for (std::size_t b = 0; b < c.over_by + 80; ++b) {
      play(&heard);
      if (over == 0 && !own_stage.handing_over()) over = b;
    }
    EXPECT_GE(over, c.over_by - 3);
    EXPECT_LE(over, c.over_by);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 0.0f), 0);
    // The first voice's level, then the crossfade, then the second's alone.
    EXPECT_FLOAT_EQ(heard.front(), kConverted);
    EXPECT_FLOAT_EQ(heard.back(), c.second_level);
    EXPECT_DOUBLE_EQ(own_stage.latency_ms().conversion_ms, 310.0);
  }
}

TEST_F(StageFixture, PitchGoesToTheConversionNotToTheEffects) {
  VoiceControls pitch;
  pitch[VoiceControls::kPitch] = 50;
  live.store(pitch);
  publish();
  std::vector<std::vector<float>> with_pitch;
  for (int b = 0; b < 60; ++b) with_pitch.push_back(block());
  EXPECT_FLOAT_EQ(VOICE_PITCH_SEMITONES.load(), 3.0f);

  // The same run without pitch gives the same samples: the effects' pitch shifter stayed idle.
  LoadedVoiceSlot other_slot;
  LiveVoiceControls neutral;
  ConversionStage plain(other_slot, neutral);
  std::optional<FakeConversion> other;
  {
    std::lock_guard lock(other_slot.mutex);
    other_slot.stream = fake_stream(other);
    ++other_slot.generation;
  }
  for (int b = 0; b < 60; ++b) {
    std::vector<float> x(kBlock, kDry);
    plain.process(kRate, x);
    other->answer();
    ASSERT_EQ(x, with_pitch[b]) << b;
  }
}

TEST_F(StageFixture, UnsupportedRateSkipsTheEffects) {
  std::vector<float> x(kBlock, kDry);
  stage.process(4000, x);
  EXPECT_EQ(x, std::vector<float>(kBlock, kDry));
  EXPECT_FALSE(stage.effects().has_value());
}

}  // namespace
}  // namespace vz::voices
