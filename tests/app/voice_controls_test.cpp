// The seventeen voice controls: what may be stored, how a voice's values become the live record,
// and which voice's values the push step hands on.
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "vz/app/state/push.h"
#include "vz/app/state/voice_fx.h"
#include "vz/app/state/voices.h"

namespace vz::app {
namespace {

using vz::core::Json;

TEST(VoiceControls, WhatMayBeStored) {
  struct Case {
    const char* key;
    Json value;
    std::optional<Json> stored;
  };
  const std::string long_text(1000, 'a');
  const Case cases[] = {
      {"voice.pitch", -100, Json(-100)},
      {"voice.pitch", -101, std::nullopt},
      {"voice.pitch", 0, std::nullopt},
      {"voice.pitch", 101, std::nullopt},
      {"voice.pitch", 12.5, std::nullopt},
      {"voice.noise", -5, std::nullopt},
      {"voice.noise", 100, Json(100)},
      {"voice.target", "  a warm voice ", Json("a warm voice")},
      {"voice.target", "   ", std::nullopt},
      {"voice.target", 3, std::nullopt},
      {"voice.target", long_text, Json(long_text)},
      {"voice.target", long_text + "a", std::nullopt},
      {"voice.loudness", 10, std::nullopt},
      {"pitch", 10, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(voice_control_ok(c.key, c.value), c.stored) << c.key << " " << c.value.dump();
  // The catalogue carries the groups and presets with the seventeen controls.
  const Json& catalogue = voice_control_catalogue();
  EXPECT_EQ(catalogue["controls"].size(), 17u);
  std::size_t grouped = 0;
  for (const auto& [name, members] : catalogue["groups"].items()) grouped += members.size();
  EXPECT_EQ(grouped, 17u);
  EXPECT_EQ(catalogue["presets"]["deeper"], (Json{{"pitch", -32}, {"resonance", -35}, {"warmth", 16}}));
}

TEST(VoiceControls, FromAVoicesValues) {
  const Sliders values{{"voice.pitch", 250},     {"voice.air", -3},
                       {"voice.level", 1.5},     {"face.eyes.tilt", 7},
                       {"voice.target", "deep"}, {"voice.hum", std::numeric_limits<uint64_t>::max()}};
  VoiceControls expected;
  expected[VoiceControls::kPitch] = 100;
  expected[VoiceControls::kAir] = -3;
  EXPECT_EQ(voice_fx_from_sliders(values), expected);
}

TEST(VoiceControls, ThePushHandsOnTheChosenOrFirstVoiceAndNothingWhileOff) {
  StateFields s;
  Voice own = own_voice();
  own.values.set("voice.warmth", 10);
  Voice robot;
  robot.id = "robot";
  robot.values.set("voice.pitch", 20);
  robot.values.set("face.x", 1);
  s.voices.list = {own, robot};
  s.voices.chosen = "robot";
  EXPECT_EQ(voice_fx_values(s), (Sliders{{"voice.pitch", 20}}));
  s.voices.chosen = "nobody";
  EXPECT_EQ(voice_fx_values(s), (Sliders{{"voice.warmth", 10}}));
  s.enabled = false;
  EXPECT_TRUE(voice_fx_values(s).empty());
}

TEST(VoiceControls, TheLiveRecordIsWrittenOnlyWhenItChanges) {
  voices::LiveVoiceControls live;
  VoiceControls c;
  c[VoiceControls::kPitch] = 5;
  EXPECT_TRUE(live.store(c));
  // A reader holding the lock would block a writer: an unchanged record must not try to write.
  std::shared_lock reader(live.mutex);
  EXPECT_FALSE(live.store(c));
  reader.unlock();
  std::unique_lock writer(live.mutex);
  bool read = true;
  std::thread audio([&] { read = live.try_read().has_value(); });
  audio.join();
  EXPECT_FALSE(read);  // the audio path keeps its copy while a write is on
}

}  // namespace
}  // namespace vz::app
