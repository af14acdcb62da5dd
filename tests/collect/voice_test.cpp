#include "vz/collect/upload/voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "vz/collect/recorder/wav.h"
#include "vz/core/json.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vz::collect::analyse_speech;
using vz::collect::take_voice;
using vz::collect::VoiceSpan;
using vz::core::Json;
using vz::core::parse_json;
using vz::test::read_text;
using vz::test::TempDir;
using vz::test::write_text;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrame = 1440;  // 30 ms

// Analysis frames: speech is a 200 Hz tone at -20 dB, the rest a -90 dB floor.
struct Span {
  std::size_t frames;
  bool speech;
};

std::vector<float> fixture(const std::vector<Span>& spans) {
  std::vector<float> samples;
  for (const Span& span : spans) {
    const double amplitude = span.speech ? std::sqrt(2 * 0.01) : std::sqrt(2 * 1e-9);
    for (std::size_t k = 0; k < span.frames * kFrame; ++k) {
      samples.push_back(static_cast<float>(amplitude * std::sin(2 * M_PI * 200 * double(k) / kRate)));
    }
  }
  return samples;
}

class VoiceTest : public testing::Test {
 protected:
  VoiceTest() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    fs::create_directories(dir_ / "audio");
  }
  void audio(const std::string& name, const std::vector<Span>& spans, double t0 = 0) {
    Json side = Json::object({{"device", "mic"},
                              {"transport", "USB"},
                              {"output", "out"},
                              {"output_transport", "HDMI"},
                              {"sr", kRate},
                              {"channels", 1},
                              {"t0_ms", t0},
                              {"from", "call"},
                              {"date", "2026-03-17"}});
    ASSERT_TRUE(vz::collect::write_audio_clip(dir_ / "audio" / (name + ".wav"), kRate, fixture(spans),
                                              dir_ / "audio" / (name + ".json"), side));
  }
  std::size_t windows(const std::vector<Span>& spans) {
    audio("99", spans);
    auto found = analyse_speech(dir_ / "audio" / "99.wav");
    EXPECT_TRUE(found);
    fs::remove(dir_ / "audio" / "99.wav");
    fs::remove(dir_ / "audio" / "99.json");
    return found ? found->size() : 0;
  }
  vz::collect::VoiceCounts run(const std::vector<VoiceSpan>& picks = {}) {
    auto counts = take_voice(root_.path(), dir_, name_, picks, std::nullopt, meta_, now_);
    EXPECT_TRUE(counts);
    return counts.value_or(vz::collect::VoiceCounts{});
  }
  Json ledger() { return parse_json(read_text(root_.path() / "voice_ledger.json")).value(); }

  TempDir root_;
  std::string name_ = "20260317-101500_auto";
  fs::path dir_ = root_.path() / name_;
  Json meta_ = Json::object({{"started", "2026-03-17T10:15:00"}});
  const std::chrono::system_clock::time_point now_{std::chrono::seconds(1773748800)};  // 2026-03-17 12:00
};

TEST_F(VoiceTest, WindowLengthLimits) {
  EXPECT_EQ(windows({{100, false}, {312, true}, {100, false}}), 0u);
  EXPECT_EQ(windows({{100, false}, {313, true}, {100, false}}), 1u);
  EXPECT_EQ(windows({{0, false}}), 0u);
}

TEST_F(VoiceTest, PausesAndBlips) {
  struct Case {
    const char* name;
    std::vector<Span> spans;
    std::size_t windows;
    double density;  // of the first window
  };
  const Case cases[] = {
      {"pause of 10 is bridged", {{100, false}, {200, true}, {10, false}, {200, true}, {100, false}}, 1, 410.0 / 430},
      {"pause of 11 is not", {{100, false}, {200, true}, {11, false}, {200, true}, {100, false}}, 1, 400.0 / 431},
      {"pause of 100 joins", {{100, false}, {200, true}, {100, false}, {200, true}, {100, false}}, 1, 400.0 / 520},
      {"pause of 101 does not", {{100, false}, {200, true}, {101, false}, {200, true}, {100, false}}, 0, 0},
      {"blip of 3 stays", {{100, false}, {300, true}, {50, false}, {3, true}, {100, false}}, 1, 303.0 / 373},
      {"blip of 2 goes", {{100, false}, {300, true}, {50, false}, {2, true}, {100, false}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio("99", c.spans);
    auto found = analyse_speech(dir_ / "audio" / "99.wav");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), c.windows);
    if (c.windows) {
      EXPECT_NEAR(found->front().density, c.density, 1e-12);
    }
  }
}

TEST_F(VoiceTest, TakesLedgerAndRerun) {
  // Three separate stretches of speech in one file: three candidates.
  audio("00", {{200, false}, {313, true}, {200, false}, {313, true}, {200, false}, {313, true}, {200, false}});
  // Four entries of this cell this week: two more takes at most.
  write_text(root_.path() / "voice_ledger.json",
             R"({"cells":{"2026-03-17||mic":["a/01","a/02","b/01","b/02"],"2026-03-09||mic":["old/01"],)"
             R"("2026-03-10||mic":["week/01"]}})");
  auto counts = run();
  EXPECT_EQ(counts.takes, 2u);
  EXPECT_TRUE(fs::exists(dir_ / "voice" / "01.wav"));
  EXPECT_TRUE(fs::exists(dir_ / "voice" / "02.wav"));
  const Json side = parse_json(read_text(dir_ / "voice" / "01.json")).value();
  EXPECT_EQ(side["chunk"], name_);
  EXPECT_EQ(side["speech"], 0.94);
  EXPECT_EQ(side["source"], "app");
  const Json cells = ledger()["cells"];
  EXPECT_FALSE(cells.contains("2026-03-09||mic"));  // eight days old
  EXPECT_TRUE(cells.contains("2026-03-10||mic"));   // seven days old
  EXPECT_EQ(cells["2026-03-17||mic"].size(), 6u);

  // Running again replaces this recording's takes instead of adding to them.
  const std::string before = read_text(root_.path() / "voice_ledger.json");
  counts = run();
  EXPECT_EQ(counts.takes, 2u);
  EXPECT_EQ(read_text(root_.path() / "voice_ledger.json"), before);

  // A full cell gets nothing.
  write_text(root_.path() / "voice_ledger.json",
             R"({"cells":{"2026-03-17||mic":["a/01","a/02","b/01","b/02","c/01","c/02"]}})");
  EXPECT_EQ(run().takes, 0u);
  EXPECT_FALSE(fs::exists(dir_ / "voice"));
}

TEST_F(VoiceTest, UnchangedLedgerIsNotWritten) {
  audio("00", {{100, false}, {100, true}, {100, false}});
  EXPECT_EQ(run().takes, 0u);
  EXPECT_FALSE(fs::exists(root_.path() / "voice_ledger.json"));
}

TEST_F(VoiceTest, BrokenLedgerIsKeptAsideAndStartedOver) {
  audio("00", {{100, false}, {313, true}, {100, false}});
  write_text(root_.path() / "voice_ledger.json", R"({"cells":{"2026-03-17||mic":"not a list"}})");
  EXPECT_EQ(run().takes, 1u);
  EXPECT_EQ(read_text(root_.path() / "voice_ledger.json.rejected"), R"({"cells":{"2026-03-17||mic":"not a list"}})");
  EXPECT_EQ(ledger()["cells"]["2026-03-17||mic"], Json::array({name_ + "/01"}));
}

TEST_F(VoiceTest, PicksGetTheAudioUnderTheirFrames) {
  audio("00", {{100, false}}, 1000);  // 3 s of audio from t = 1000 ms
  std::vector<double> frames;
  for (int k = 0; k < 30; ++k) frames.push_back(1500 + k * 1000.0 / 30);
  const std::vector<VoiceSpan> picks = {{dir_ / "clips" / "01_call.mp4", frames},
                                        {dir_ / "clips" / "02_call.mp4", {500, 600}},  // before the audio
                                        {dir_ / "clips" / "03_call.mp4", {}}};
  auto counts = run(picks);
  EXPECT_EQ(counts.clips, 1u);
  auto clip = vz::collect::WavReader::open(dir_ / "clips" / "01_call.wav");
  ASSERT_TRUE(clip) << clip.error().text;
  EXPECT_EQ(clip->frames, 48000u);  // 30 frames of 1/30 s
  const Json side = parse_json(read_text(dir_ / "clips" / "01_call.audio.json")).value();
  EXPECT_EQ(side["offset_ms"], 0.0);
  EXPECT_EQ(side["date"], "2026-03-17");
  EXPECT_FALSE(fs::exists(dir_ / "clips" / "02_call.wav"));
}

TEST_F(VoiceTest, MetaAudioNamesArePlainNamesOnly) {
  audio("01", {{400, false}});
  // Speech that would give takes, where "../x" and "../../y" lead from the audio folder.
  const std::vector<Span> speech = {{200, false}, {313, true}, {200, false}};
  audio("x", speech);
  fs::rename(dir_ / "audio" / "x.wav", dir_ / "x.wav");
  fs::rename(dir_ / "audio" / "x.json", dir_ / "x.json");
  audio("y", speech);
  fs::rename(dir_ / "audio" / "y.wav", root_.path() / "y.wav");
  fs::rename(dir_ / "audio" / "y.json", root_.path() / "y.json");
  meta_["audio"] = Json::array({1, -1, 1.5, "../x", "../../y", "audio/../../x", "../../etc/passwd", "."});
  EXPECT_EQ(run().takes, 0u);  // reads 01 only, and nothing outside the folder
  EXPECT_FALSE(fs::exists(dir_ / "voice"));
  EXPECT_FALSE(fs::exists(dir_ / "clips"));
  // The same file inside the folder is read: the names above were refused, not unreadable.
  fs::rename(dir_ / "x.wav", dir_ / "audio" / "x.wav");
  fs::rename(dir_ / "x.json", dir_ / "audio" / "x.json");
  meta_["audio"] = Json::array({"x"});
  EXPECT_EQ(run().takes, 1u);
  EXPECT_EQ(vz::collect::audio_file_date(Json::object({{"date", "2026-03-17T10:00"}}), "x"), "2026-03-17");
  EXPECT_EQ(vz::collect::audio_file_date(Json::object({{"date", "2026-3-17"}}), "x"), "x");
}

TEST(VoiceTime, SyncMappingIsPiecewiseLinearBothWays) {
  const Json side = parse_json(R"({"t0_ms":1000,"sr":48000,"sync":[[0,1000],[48000,2010],[96000,3010],"x"]})").value();
  EXPECT_DOUBLE_EQ(vz::collect::ms_at_sample(side, 24000), 1505);
  EXPECT_DOUBLE_EQ(vz::collect::ms_at_sample(side, 144000), 4010);  // last segment extended
  EXPECT_DOUBLE_EQ(vz::collect::sample_at_ms(side, 1000, 48000, 1505), 24000);
  EXPECT_DOUBLE_EQ(vz::collect::sample_at_ms(side, 1000, 48000, 2510), 72000);
  const Json plain = parse_json(R"({"t0_ms":500})").value();
  EXPECT_DOUBLE_EQ(vz::collect::ms_at_sample(plain, 48000), 1500);
  EXPECT_DOUBLE_EQ(vz::collect::sample_at_ms(plain, 500, 48000, 1500), 48000);
}

}  // namespace
