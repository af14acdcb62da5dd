#include <gtest/gtest.h>

#include <cmath>

#include "vz/app/chat/chat_voice.h"
#include "vz/app/chat/chat_voice_sample.h"
#include "vz/app/state/voices.h"
#include "vz/core/base64.h"

namespace vz::app {
namespace {

using vz::core::Json;

std::vector<std::uint8_t> wav(std::uint32_t rate, std::size_t samples, std::int16_t value = 1000) {
  std::vector<std::uint8_t> out(44 + samples * 2, 0);
  std::memcpy(out.data(), "RIFF", 4);
  std::memcpy(out.data() + 8, "WAVEfmt ", 8);
  std::memcpy(out.data() + 36, "data", 4);
  for (int i = 0; i < 4; ++i) out[24 + i] = static_cast<std::uint8_t>(rate >> (8 * i));
  for (std::size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<std::int16_t>(value + static_cast<std::int16_t>(i % 50));
    out[44 + 2 * i] = static_cast<std::uint8_t>(v);
    out[45 + 2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
  }
  return out;
}

std::string b64(const std::vector<std::uint8_t>& bytes) { return vz::core::base64_encode(bytes); }

std::int16_t sample_at(const std::vector<std::uint8_t>& w, std::size_t i) {
  return static_cast<std::int16_t>(w[44 + 2 * i] | w[45 + 2 * i] << 8);
}

// A pass-through with a chosen delay: what comes out is what went in `latency` samples earlier.
struct BlockCount {
  std::size_t blocks = 0;
  std::size_t largest = 0;
};

class DelayEffect final : public SampleEffect {
 public:
  DelayEffect(std::uint32_t latency, BlockCount& count) : line_(latency, 0.0f), count_(count) {}
  std::uint32_t latency_samples() const override { return static_cast<std::uint32_t>(line_.size()); }
  void process(std::span<float> block) override {
    ++count_.blocks;
    count_.largest = std::max(count_.largest, block.size());
    for (float& s : block) {
      if (line_.empty()) continue;
      line_.push_back(s);
      s = line_.front();
      line_.erase(line_.begin());
    }
  }

 private:
  std::vector<float> line_;
  BlockCount& count_;
};

TEST(VoiceCatalog, ControlsGroupsAndPresets) {
  const Json& catalog = voice_control_catalogue();
  std::vector<std::string> names, kinds;
  for (const auto& [name, kind] : catalog["controls"].items()) {
    names.push_back(name);
    kinds.push_back(kind.get<std::string>());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"pitch", "resonance", "warmth", "presence", "evenness", "noise", "body",
                                             "brightness", "air", "boxiness", "harshness", "level", "peaks",
                                             "sibilance", "rumble", "hum", "plosives"}));
  EXPECT_EQ(kinds, (std::vector<std::string>{"bipolar", "bipolar", "bipolar", "bipolar", "amount", "amount", "bipolar",
                                             "bipolar", "bipolar", "amount", "amount", "bipolar", "amount", "amount",
                                             "amount", "amount", "amount"}));
  EXPECT_EQ(catalog["groups"].dump(), R"({"essentials":["pitch","resonance","warmth","presence","evenness","noise"],)"
                                      R"("tone":["body","brightness","air","boxiness","harshness","level","peaks"],)"
                                      R"("clarity":["sibilance","rumble","hum","plosives"]})");
  EXPECT_EQ(catalog["presets"].dump(),
            R"({"original":{},"clear":{"presence":26,"evenness":32,"noise":18,"sibilance":15},)"
            R"("warm":{"warmth":35,"body":17,"harshness":15},"soft":{"brightness":-24,"harshness":20,"evenness":16},)"
            R"("deeper":{"pitch":-32,"resonance":-35,"warmth":16},"brighter":{"brightness":29,"presence":15}})");
}

TEST(VoiceSample, TakesThatAreRefused) {
  const Json neutral = Json{{"pitch", 0}};
  struct Row {
    const char* name;
    std::string take;
    bool ok;
  } rows[] = {
      {"three seconds", b64(wav(8000, 24000)), true},
      {"one sample more", b64(wav(8000, 24001)), false},
      {"45 bytes", b64([] {
         auto w = wav(8000, 1);
         w.pop_back();
         return w;
       }()),
       false},
      {"46 bytes", b64(wav(8000, 1)), true},
      {"odd length", b64([] {
         auto w = wav(8000, 4);
         w.push_back(0);
         return w;
       }()),
       false},
      {"7999 per second", b64(wav(7999, 10)), false},
      {"384000 per second", b64(wav(384000, 10)), true},
      {"384001 per second", b64(wav(384001, 10)), false},
      {"no data tag", b64([] {
         auto w = wav(8000, 4);
         w[36] = 'x';
         return w;
       }()),
       false},
      {"not base64", "!!!", false},
      {"too long a text", std::string(3'100'001, 'A'), false},
  };
  for (const Row& row : rows) {
    auto sample = render_voice_sample(row.take, neutral);
    EXPECT_EQ(sample.has_value(), row.ok) << row.name;
    if (!row.ok && !sample) {
      EXPECT_EQ(sample.error(), "invalid voice take") << row.name;
    }
  }
}

TEST(VoiceSample, ABatchIsEverySampleOrTheFirstError) {
  const std::vector<Json> recipes{Json{{"pitch", 0}}, Json{{"warmth", 10}}, Json{{"air", 5}}};
  auto bad = render_voice_samples(b64(wav(8000, 24001)), recipes);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid voice take");
  auto batch = render_voice_samples(b64(wav(8000, 800)), recipes);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->size(), 3u);
}

TEST(VoiceSample, ANeutralRecipeIsTheTakeItself) {
  const auto take = wav(24000, 1200);
  auto sample = render_voice_sample(b64(take), Json{{"pitch", 0}, {"warmth", 0}});
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->wav, take);
  EXPECT_EQ(sample->recipe.dump(), R"({"voice.pitch":0,"voice.warmth":0})");
  const auto bars = wav_bars(take);
  EXPECT_EQ(sample->bars, std::vector<std::uint8_t>(bars.begin(), bars.end()));
}

TEST(VoiceSample, AnEffectsLatencyIsFlushedSoTheOutputLinesUp) {
  const auto take = wav(24000, 1500, -2000);
  BlockCount count;
  bool with_shifter = false;
  SampleEffectFactory factory = [&](std::uint32_t rate, bool shifter, const VoiceControls& controls) {
    EXPECT_EQ(rate, 24000u);
    EXPECT_EQ(controls[VoiceControls::kPitch], -20);
    with_shifter = shifter;
    return std::make_unique<DelayEffect>(64, count);
  };
  auto sample = render_voice_sample(b64(take), Json{{"pitch", -20}}, factory);
  ASSERT_TRUE(sample) << sample.error();
  EXPECT_TRUE(with_shifter);
  ASSERT_EQ(sample->wav.size(), take.size());
  EXPECT_EQ(std::string(sample->wav.begin(), sample->wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::vector<std::uint8_t>(sample->wav.begin() + 4, sample->wav.begin() + 44),
            (std::vector<std::uint8_t>{0xDC, 0x0B, 0,  0, 'W', 'A', 'V',  'E',  'f',  'm',  't',  ' ',  16, 0,
                                       0,    0,    1,  0, 1,   0,   0xC0, 0x5D, 0,    0,    0x80, 0xBB, 0,  0,
                                       2,    0,    16, 0, 'd', 'a', 't',  'a',  0xB8, 0x0B, 0,    0}));
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{777}, std::size_t{1499}}) {
    EXPECT_EQ(sample_at(sample->wav, i), sample_at(take, i)) << i;
  }
  EXPECT_EQ(count.largest, 512u);
  EXPECT_EQ(count.blocks, 4u);  // 1500 + 64 samples
  EXPECT_EQ(sample->recipe.dump(), R"({"voice.pitch":-20})");
}

TEST(VoiceSample, TheRealEffectsKeepTheTakesLength) {
  const auto take = wav(24000, 24000);
  auto sample = render_voice_sample(b64(take), Json{{"pitch", -32}, {"resonance", -35}, {"warmth", 16}});
  ASSERT_TRUE(sample) << sample.error();
  EXPECT_EQ(sample->wav.size(), take.size());
  EXPECT_NE(sample->wav, take);
}

}  // namespace
}  // namespace vz::app
