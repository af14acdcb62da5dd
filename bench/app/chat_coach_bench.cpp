// The coach's reply read out of a 20 KB completion against the core's strict parse of the content
// alone (target ratio <= 1.5), and a 3 s 24 kHz voice sample rendered through the voice effects
// with every control 0 against that effect's processing alone (target ratio <= 1.3: Base64, the
// WAV and the bars add little).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "vz/app/chat/chat_coach.h"
#include "vz/app/chat/chat_voice_sample.h"
#include "vz/core/base64.h"
#include "vz/core/json.h"

namespace {

using vz::core::Json;

// A reply object of about 20 KB: the edits, long picture texts and a long reply.
std::string reply_object() {
  Json reply = Json::object();
  reply["reply"] = std::string(6000, 'r');
  Json edits = Json::array();
  for (const char* id : {"face.jaw", "face.nose", "skin.undereye", "light.face", "face.doublechin"}) {
    edits.push_back(Json{{"id", id}, {"amount", 2}, {"text", std::string(400, 't')}});
  }
  reply["transforms"] = std::move(edits);
  reply["picture"] = std::string(5000, 'p');
  reply["other"] = std::string(5000, 'o');
  reply["lens"] = "hazel";
  reply["kind"] = "look";
  return reply.dump();
}

Json completion(const std::string& content) {
  return Json{{"model", "m"},
              {"choices", {{{"message", {{"content", "```json\n" + content + "\n```"}}}}}},
              {"usage", {{"cost", 0.01}}}};
}

void BM_CoachReply(benchmark::State& state) {
  const Json answer = completion(reply_object());
  for (auto _ : state) {
    auto parsed = vz::app::parse_completion(answer);
    auto reply = vz::app::read_coach_reply(parsed->content);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_CoachReply);

void BM_ContentParseAlone(benchmark::State& state) {
  const std::string content = reply_object();
  for (auto _ : state) {
    auto parsed = vz::core::parse_json(content);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ContentParseAlone);

constexpr std::uint32_t kRate = 24000;
constexpr std::size_t kSamples = 3 * kRate;

// The voice effects with every control 0: the shifters delay the samples and change nothing else.
class PassThrough final : public vz::app::SampleEffect {
 public:
  PassThrough() : fx_(kRate, vz::app::Shifter::kWith) {}
  std::uint32_t latency_samples() const override { return fx_.latency_samples(); }
  void process(std::span<float> block) override { fx_.process(controls_, block); }

 private:
  vz::app::VoiceFx fx_;
  vz::app::VoiceControls controls_{};
};

std::string take() {
  std::vector<std::uint8_t> wav(44 + kSamples * 2, 0);
  std::memcpy(wav.data(), "RIFF", 4);
  std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
  std::memcpy(wav.data() + 36, "data", 4);
  for (int i = 0; i < 4; ++i) wav[24 + i] = static_cast<std::uint8_t>(kRate >> (8 * i));
  for (std::size_t i = 0; i < kSamples; ++i) wav[44 + 2 * i + 1] = static_cast<std::uint8_t>(i % 64);
  return vz::core::base64_encode(wav);
}

void BM_RenderVoiceSample(benchmark::State& state) {
  const std::string wav = take();
  const Json recipe{{"warmth", 20}};
  vz::app::SampleEffectFactory factory = [](std::uint32_t, bool, const vz::app::VoiceControls&) {
    return std::make_unique<PassThrough>();
  };
  for (auto _ : state) {
    auto sample = vz::app::render_voice_sample(wav, recipe, factory);
    benchmark::DoNotOptimize(sample);
  }
}
BENCHMARK(BM_RenderVoiceSample);

void BM_EffectAlone(benchmark::State& state) {
  // The take's own samples.
  std::vector<float> take_samples(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i) {
    take_samples[i] = static_cast<float>(static_cast<std::int16_t>((i % 64) << 8)) / 32767.0f;
  }
  std::vector<float> samples;
  for (auto _ : state) {
    samples = take_samples;
    PassThrough effect;
    for (std::size_t at = 0; at < samples.size(); at += 512) {
      effect.process(std::span<float>(samples).subspan(at, std::min<std::size_t>(512, samples.size() - at)));
    }
  }
}
BENCHMARK(BM_EffectAlone);

}  // namespace
