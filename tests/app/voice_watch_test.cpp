// The pitch watch: the loaded voice's learned pitch goes into its `herHz` once the report has
// enough speech, to a tenth of a hertz, without reloading the voice.
#include <gtest/gtest.h>

#include "fakes/cmd_fakes.h"
#include "standin/voice_stage.h"
#include "vz/app/voice_watch.h"

namespace vz::app {
namespace {

class PitchWatch : public test::CmdFixture {
 protected:
  voices::LoadedVoiceSlot slot;
  std::shared_ptr<voices::PitchReport> report = std::make_shared<voices::PitchReport>();
  std::shared_ptr<RecordingVoiceStage> port = std::make_shared<RecordingVoiceStage>();

  void SetUp() override {
    CmdFixture::SetUp();
    handle->app->voice_stage = port;
    edit([](AppState& s) {
      Voice v;
      v.id = "robot";
      v.files = "/v/robot";
      s.voices.list.push_back(v);
      s.voices.chosen = "robot";
    });
    slot.tuning = voices::VoiceTuning{"robot", report};
  }
  float her_hz() { return state().voices.list[1].her_hz; }
};

TEST_F(PitchWatch, StoresTheSettledPitchToATenthOfAHertz) {
  report->count = 799;
  report->median_hz = 150.37f;
  pitch_watch_pass(handle->app, slot);
  EXPECT_EQ(her_hz(), 0.0f);  // not yet 8 s of speech
  const std::size_t before = events();
  report->count = 800;
  pitch_watch_pass(handle->app, slot);
  EXPECT_FLOAT_EQ(her_hz(), 150.3f);
  EXPECT_EQ(events(), before + 1);  // one push: saved and shown
  EXPECT_TRUE(port->loads().empty());  // the voice is not loaded again
  // Within 1 Hz: nothing.
  report->median_hz = 151.2f;
  pitch_watch_pass(handle->app, slot);
  EXPECT_FLOAT_EQ(her_hz(), 150.3f);
  EXPECT_EQ(events(), before + 1);
}

TEST_F(PitchWatch, NothingWithoutATuningOrTheVoice) {
  report->count = 5000;
  report->median_hz = 200.0f;
  slot.tuning.reset();  // a voice without automatic shift keeps no statistics
  pitch_watch_pass(handle->app, slot);
  EXPECT_EQ(her_hz(), 0.0f);
  slot.tuning = voices::VoiceTuning{"deleted", report};
  pitch_watch_pass(handle->app, slot);
  EXPECT_EQ(her_hz(), 0.0f);
}

TEST_F(PitchWatch, LooksEveryTwentySeconds) {
  report->count = 900;
  report->median_hz = 120.0f;
  struct Stop {};
  std::vector<std::chrono::milliseconds> waits;
  try {
    pitch_watch(handle->app, slot, [&](std::chrono::milliseconds wait) {
      waits.push_back(wait);
      if (waits.size() == 3) throw Stop{};
    });
  } catch (const Stop&) {
  }
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(20)));
  EXPECT_FLOAT_EQ(her_hz(), 120.0f);
}

}  // namespace
}  // namespace vz::app
