// vz-voice-convert on a 200 Hz recording with the 48 kHz stand-in voice: the loader's line with the
// conversion's delay, the counts, and a float WAV at the asked rate holding the recording and the
// stage's latency.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "vz/collect/recorder/wav.h"
#include "vz/test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
const fs::path kVoices = fs::path(VZ_TEST_MODELS_DIR) / "voice";

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(VoiceConvertTool, ConvertsARecordingAndReportsTheDelay) {
  vz::test::TempDir dir;
  const uint32_t rate = 48000;
  std::vector<float> tone(rate);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 200 * i / rate));
  {
    std::ofstream in(dir.path() / "in.wav", std::ios::binary);
    const auto header = vz::collect::wav_header(rate, tone.size());
    in.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    in.write(reinterpret_cast<const char*>(tone.data()), static_cast<std::streamsize>(tone.size() * sizeof(float)));
  }
  struct Case {
    const char* env;
    uint32_t out_rate;
    const char* behind;
  };
  for (const Case& c : {Case{"", 16000, " ms behind her mic (310 ms of it the conversion; "},
                        Case{"VZ_VOICE_DENOISE=0 ", 48000, " ms behind her mic (300 ms of it the conversion; "}}) {
    const fs::path out = dir.path() / ("out" + std::to_string(c.out_rate) + ".wav");
    const std::string command = std::string("VZ_VOICE_RVC_EP=cpu ") + c.env + VZ_VOICE_CONVERT + " " +
                                (dir.path() / "in.wav").string() + " " + out.string() + " --voice " +
                                (kVoices / "v48").string() + " --shared " + (kVoices / "shared").string() + " --rate " +
                                std::to_string(c.out_rate) + " >" + (dir.path() / "stdout").string() + " 2>" +
                                (dir.path() / "stderr").string();
    ASSERT_EQ(std::system(command.c_str()), 0) << slurp(dir.path() / "stderr");
    const std::string err = slurp(dir.path() / "stderr");
    EXPECT_NE(err.find("Vesmor: voice " + (kVoices / "v48").string() + " on ("), std::string::npos) << err;
    EXPECT_NE(err.find(c.behind), std::string::npos) << err;
    EXPECT_TRUE(slurp(dir.path() / "stdout").starts_with("converted ")) << slurp(dir.path() / "stdout");
    auto wav = vz::collect::WavReader::open(out);
    ASSERT_TRUE(wav) << wav.error().text;
    EXPECT_EQ(wav->sample_rate, c.out_rate);
    EXPECT_EQ(wav->format, vz::collect::SampleFormat::kF32);
    // The recording and then the stage's latency (the conversion and the effects, over 300 ms).
    EXPECT_GT(wav->frames, c.out_rate * 13 / 10);
    EXPECT_LT(wav->frames, c.out_rate * 3 / 2);
  }
}

}  // namespace
