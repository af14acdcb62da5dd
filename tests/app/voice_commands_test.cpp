// The voice commands through call(): choosing, editing and nudging voices, "Hear yourself", and
// the voice analysis with its metrics and suggestions.
#include <gtest/gtest.h>

#include "fakes/cmd_fakes.h"
#include "vz/app/state/voice_analysis.h"
#include "vz/app/state/voice_analysis.h"

namespace vz::app {
namespace {

using test::CmdFixture;
using vz::core::Json;

class VoiceCommands : public CmdFixture {
 protected:
  void SetUp() override {
    CmdFixture::SetUp();
    edit([](AppState& s) {
      Voice robot;
      robot.id = "robot";
      robot.files = "/v/robot";
      robot.values.set("voice.target", "a robot");
      Voice making;
      making.id = "soon";
      making.status = VoiceStatus::kMaking;
      s.voices.list.push_back(robot);
      s.voices.list.push_back(making);
      s.voices.chosen = "robot";
    });
  }
  Sliders values(const std::string& id = "robot") {
    for (const Voice& v : state().voices.list)
      if (v.id == id) return v.values;
    return {};
  }
};

TEST_F(VoiceCommands, EditRulesAndPresets) {
  struct Case {
    const char* what;
    Json args;
    std::optional<std::string> error;  // none: accepted
  };
  const Case cases[] = {
      {"pitch -100", Json{{"edits", {{"voice.pitch", -100}}}}, std::nullopt},
      {"pitch 0 is no value", Json{{"edits", {{"voice.pitch", 0}}}}, "invalid voice edit"},
      {"pitch 101", Json{{"edits", {{"voice.pitch", 101}}}}, "invalid voice edit"},
      {"pitch 12.5", Json{{"edits", {{"voice.pitch", 12.5}}}}, "invalid voice edit"},
      {"an amount below 0", Json{{"edits", {{"voice.noise", -5}}}}, "invalid voice edit"},
      {"the target is not an edit", Json{{"edits", {{"voice.target", "x"}}}}, "invalid voice edit"},
      {"no such preset, valid edits", Json{{"edits", {{"voice.pitch", 5}}}, {"preset", "loud"}},
       "no such voice preset"},
      {"no such preset before a bad edit", Json{{"edits", {{"voice.pitch", 0}}}, {"preset", "loud"}},
       "no such voice preset"},
      {"all seventeen cleared",
       Json{{"edits",
             {{"voice.pitch", nullptr},
              {"voice.resonance", nullptr},
              {"voice.warmth", nullptr},
              {"voice.presence", nullptr},
              {"voice.evenness", nullptr},
              {"voice.noise", nullptr},
              {"voice.body", nullptr},
              {"voice.brightness", nullptr},
              {"voice.air", nullptr},
              {"voice.boxiness", nullptr},
              {"voice.harshness", nullptr},
              {"voice.level", nullptr},
              {"voice.peaks", nullptr},
              {"voice.sibilance", nullptr},
              {"voice.rumble", nullptr},
              {"voice.hum", nullptr},
              {"voice.plosives", nullptr}}}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Sliders before = values();
    Answer a = run("edit_voice", c.args);
    EXPECT_EQ(a.ok, !c.error) << a.body;
    if (c.error) {
      EXPECT_EQ(a.body, *c.error);
      EXPECT_EQ(values(), before);
    }
  }
  // More than 24 entries are refused before anything else is looked at.
  Json many = Json::object();
  for (int i = 0; i < 25; ++i) many["voice.x" + std::to_string(i)] = nullptr;
  EXPECT_EQ(run("edit_voice", Json{{"edits", many}}).body, "invalid voice edit");
  // Preset then edits on top; "original" clears every control and keeps the target.
  ASSERT_TRUE(
      run("edit_voice", Json{{"edits", {{"voice.warmth", nullptr}, {"voice.level", 7}}}, {"preset", "warm"}}).ok);
  EXPECT_EQ(values(),
            (Sliders{{"voice.target", "a robot"}, {"voice.body", 17}, {"voice.harshness", 15}, {"voice.level", 7}}));
  ASSERT_TRUE(run("edit_voice", Json{{"edits", Json::object()}, {"preset", "original"}}).ok);
  EXPECT_EQ(values(), (Sliders{{"voice.target", "a robot"}}));
}

TEST_F(VoiceCommands, ChooseAndNudge) {
  EXPECT_EQ(run("choose_voice", Json{{"id", "soon"}}).body, "That voice is still being made.");
  EXPECT_EQ(run("choose_voice", Json{{"id", "gone"}}).body, "That voice is gone.");
  EXPECT_EQ(state().voices.chosen, "robot");
  ASSERT_TRUE(run("choose_voice", Json{{"id", "own"}}).ok);
  EXPECT_EQ(state().voices.chosen, "own");

  std::vector<float> nudges;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(run("nudge_voice", Json{{"id", "robot"}, {"up", true}}).ok);
    nudges.push_back(state().voices.list[1].nudge);
  }
  EXPECT_EQ(nudges, (std::vector<float>{4, 8, 12, 12}));
  EXPECT_EQ(run("nudge_voice", Json{{"id", "own"}, {"up", true}}).body, "That one is gone.");
}

TEST_F(VoiceCommands, MonitorAnswersItsStateAfterTheCall) {
  // No output device in the test process: turning it off when off answers false.
  Answer off = run("voice_monitor", Json{{"on", false}});
  ASSERT_TRUE(off.ok) << off.body;
  EXPECT_EQ(off.body, "false");
}

// A record with `voiced_ms` and the series set to steady values.
void fill(VoiceAnalysis& r, uint32_t voiced_ms, std::size_t pitch_values, float pitch_hz) {
  r = VoiceAnalysis::make(48000);
  r.voiced_ms = voiced_ms;
  r.pitch.assign(pitch_values, pitch_hz);
  r.centroid.assign(50, 1000.0f);  // balanced resonance
  r.low_share.assign(50, 0.45f);   // 45 % warmth
  r.h2500.assign(50, -12.0f);      // clear
  r.h3400.assign(50, -8.0f);
  r.level.assign(100, 0.001f);
  r.level.insert(r.level.end(), 100, 0.2f);  // about 46 dB SNR
  r.rumble.assign(50, -20.0f);
  r.voiced_level.assign(50, -20.0f);
  r.h560.assign(50, 0.0f);
  r.air.assign(50, -10.0f);
  r.level_meter = 0.456f;
  r.speaking = true;
}

TEST_F(VoiceCommands, AnalysisReadinessProfilesAndPitchSuggestions) {
  auto& slot = voice_analysis_slot();
  auto analyse = [&](Json args) {
    Answer a = run("analyze_voice", std::move(args));
    EXPECT_TRUE(a.ok) << a.body;
    return Json::parse(a.body);
  };
  {
    std::lock_guard lock(slot.mutex);
    fill(slot.analysis, 1799, 100, 150.0f);
  }
  Json a = analyse(Json::object());
  EXPECT_EQ(
      a.dump(),
      R"({"profile":"neutral","listening":false,"speaking":true,"level":0.46,"voiced_ms":1799,"ready":false,"metrics":[]})");
  {
    std::lock_guard lock(slot.mutex);
    fill(slot.analysis, 1800, 14, 150.0f);
  }
  EXPECT_FALSE(analyse(Json::object())["ready"]);
  {
    std::lock_guard lock(slot.mutex);
    fill(slot.analysis, 1800, 15, 150.0f);
  }
  a = analyse(Json{{"profile", " Female "}});
  ASSERT_TRUE(a["ready"]);
  EXPECT_EQ(a["profile"], "feminine");
  ASSERT_EQ(a["metrics"].size(), 8u);
  std::vector<std::string> ids;
  for (const Json& m : a["metrics"]) ids.push_back(m["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"voice_pitch", "voice_resonance", "voice_warmth", "voice_clarity",
                                           "voice_noise", "voice_evenness", "voice_boxiness", "voice_sibilance"}));
  const Json& pitch = a["metrics"][0];
  EXPECT_EQ(pitch["status"], "adjust");
  EXPECT_EQ(pitch["sliders"], (Json{{"voice.pitch", 42}}));
  EXPECT_EQ(pitch["describe"], "Make my voice naturally higher and more feminine");
  EXPECT_EQ(pitch["display"], "150 Hz");
  EXPECT_EQ(pitch["target"], "185\u2013235 Hz");
  EXPECT_EQ(analyse(Json{{"profile", "MASC"}})["profile"], "neutral");

  struct PitchCase {
    float hz;
    const char* status;
  };
  for (const PitchCase& c : {PitchCase{110, "near"}, PitchCase{40, "adjust"}, PitchCase{170, "in_range"}}) {
    {
      std::lock_guard lock(slot.mutex);
      fill(slot.analysis, 1800, 15, c.hz);
    }
    const Json m = analyse(Json::object())["metrics"][0];
    EXPECT_EQ(m["status"], c.status) << c.hz;
    if (std::string(c.status) != "in_range")
      EXPECT_EQ(m["sliders"]["voice.pitch"], 42) << c.hz;
    else
      EXPECT_EQ(m["sliders"], Json::object());
  }
  // Everything else of the record is in the neutral ranges.
  const Json neutral = analyse(Json::object());
  for (std::size_t i = 1; i < 8; ++i)
    EXPECT_EQ(neutral["metrics"][i]["status"], "in_range") << neutral["metrics"][i].dump();
}

TEST_F(VoiceCommands, WarmthAndClaritySuggestions) {
  auto& slot = voice_analysis_slot();
  {
    std::lock_guard lock(slot.mutex);
    fill(slot.analysis, 1800, 15, 170.0f);
    slot.analysis.low_share.assign(50, 0.20f);
    slot.analysis.h2500.assign(50, -3.0f);
  }
  const Json a = Json::parse(run("analyze_voice").body);
  const Json& warmth = a["metrics"][2];
  EXPECT_EQ(warmth["sliders"], (Json{{"voice.warmth", 18}}));
  EXPECT_EQ(warmth["status"], "adjust");
  EXPECT_EQ(warmth["display"], "20%");
  EXPECT_EQ(warmth["target"], "30\u201364%");
  const Json& clarity = a["metrics"][3];
  EXPECT_EQ(clarity["display"], "-3 dB");
  EXPECT_EQ(clarity["status"], "adjust");
  // a = max(-3 + 6, -8 + 4) / 10 = 0.3: harshness whole(13.5), presence -whole(7.5).
  EXPECT_EQ(clarity["sliders"], (Json{{"voice.harshness", 14}, {"voice.presence", -8}}));
}

TEST_F(VoiceCommands, TurningTheWatchOffKeepsTheSeriesAndStopsTheMeter) {
  auto& slot = voice_analysis_slot();
  {
    std::lock_guard lock(slot.mutex);
    fill(slot.analysis, 1800, 15, 170.0f);
  }
  ASSERT_TRUE(run("voice_analysis_watch", Json{{"on", true}}).ok);
  EXPECT_TRUE(Json::parse(run("analyze_voice").body)["listening"]);
  ASSERT_EQ(run("voice_analysis_watch", Json{{"on", false}}).body, "null");
  const Json a = Json::parse(run("analyze_voice").body);
  EXPECT_FALSE(a["listening"]);
  EXPECT_FALSE(a["speaking"]);
  EXPECT_EQ(a["level"], 0.0);
  EXPECT_TRUE(a["ready"]);
  // Choosing a voice starts the measurements over.
  ASSERT_TRUE(run("choose_voice", Json{{"id", "own"}}).ok);
  EXPECT_EQ(Json::parse(run("analyze_voice").body)["voiced_ms"], 0);
}

}  // namespace
}  // namespace vz::app
