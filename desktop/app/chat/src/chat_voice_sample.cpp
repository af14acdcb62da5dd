#include "vz/app/chat/chat_voice_sample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vz/app/chat/chat_voice.h"
#include "vz/core/base64.h"

namespace vz::app {

using vz::core::Json;

namespace {

constexpr std::size_t kMaxTakeChars = 3'100'000;
constexpr std::size_t kHeader = 44;
constexpr std::uint32_t kLowestRate = 8000;
constexpr std::uint32_t kHighestRate = 384000;
constexpr std::uint32_t kMaxSeconds = 3;
constexpr std::size_t kBlock = 512;
constexpr float kFullScale = 32767.0f;

std::string invalid() { return "invalid voice take"; }

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

bool tag_at(std::span<const std::uint8_t> b, std::size_t at, std::string_view tag) {
  return std::memcmp(b.data() + at, tag.data(), tag.size()) == 0;
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put_tag(std::vector<std::uint8_t>& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }

std::vector<std::uint8_t> pcm16_wav(std::span<const float> samples, std::uint32_t rate) {
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out;
  out.reserve(kHeader);
  put_tag(out, "RIFF");
  put32(out, 36 + data);
  put_tag(out, "WAVEfmt ");
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, rate);
  put32(out, rate * 2);
  put16(out, 2);
  put16(out, 16);
  put_tag(out, "data");
  put32(out, data);
  out.resize(kHeader + data);
  std::uint8_t* at = out.data() + kHeader;
  for (float s : samples) {
    // std::lround rounds halves away from zero.
    const auto v =
        static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * kFullScale)));
    *at++ = static_cast<std::uint8_t>(v);
    *at++ = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

class VoiceFxEffect final : public SampleEffect {
 public:
  VoiceFxEffect(std::uint32_t rate, bool shifter, const VoiceControls& controls)
      : fx_(rate, shifter ? Shifter::kWith : Shifter::kWithout), controls_(controls) {}
  std::uint32_t latency_samples() const override { return fx_.latency_samples(); }
  void process(std::span<float> block) override { fx_.process(controls_, block); }

 private:
  VoiceFx fx_;
  VoiceControls controls_;
};

}  // namespace

SampleEffectFactory voice_fx_samples() {
  return [](std::uint32_t rate, bool shifter, const VoiceControls& controls) -> std::unique_ptr<SampleEffect> {
    return std::make_unique<VoiceFxEffect>(rate, shifter, controls);
  };
}

std::expected<NewSample, std::string> render_voice_sample(std::string_view take, const Json& recipe,
                                                          const SampleEffectFactory& effect) {
  vz::core::Sliders sliders;
  Json keyed = Json::object();
  if (recipe.is_object()) {
    for (const auto& [control, value] : recipe.items()) {
      sliders.set("voice." + control, value);
      keyed["voice." + control] = value;
    }
  }
  if (take.size() > kMaxTakeChars) return std::unexpected(invalid());
  auto wav = vz::core::base64_decode(take);
  if (!wav) return std::unexpected(invalid());
  const std::span<const std::uint8_t> bytes = *wav;
  if (bytes.size() < kHeader + 2 || bytes.size() % 2 != 0 || !tag_at(bytes, 0, "RIFF") ||
      !tag_at(bytes, 8, "WAVEfmt ") || !tag_at(bytes, 36, "data")) {
    return std::unexpected(invalid());
  }
  const std::uint32_t rate = le32(bytes, 24);
  const std::size_t n = (bytes.size() - kHeader) / 2;
  if (rate < kLowestRate || rate > kHighestRate || n > std::size_t{kMaxSeconds} * rate) {
    return std::unexpected(invalid());
  }

  const VoiceControls controls = voice_fx_from_sliders(sliders);
  NewSample sample;
  if (std::ranges::all_of(controls.values, [](std::int8_t v) { return v == 0; })) {
    sample.wav = std::move(*wav);
  } else {
    const bool shifter = controls[VoiceControls::kPitch] != 0 || controls[VoiceControls::kResonance] != 0;
    auto fx = effect(rate, shifter, controls);
    const std::size_t latency = fx->latency_samples();
    std::vector<float> buffer(n + latency, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
      const auto s = static_cast<std::int16_t>(bytes[kHeader + 2 * i] | bytes[kHeader + 2 * i + 1] << 8);
      buffer[i] = static_cast<float>(s) / kFullScale;
    }
    for (std::size_t at = 0; at < buffer.size(); at += kBlock) {
      fx->process(std::span<float>(buffer).subspan(at, std::min(kBlock, buffer.size() - at)));
    }
    sample.wav = pcm16_wav(std::span<const float>(buffer).subspan(latency, n), rate);
  }
  const auto bars = wav_bars(sample.wav);
  sample.bars.assign(bars.begin(), bars.end());
  sample.recipe = std::move(keyed);
  return sample;
}

SampleBatch render_voice_samples(std::string_view take, const std::vector<Json>& recipes,
                                 const SampleEffectFactory& effect) {
  std::vector<NewSample> samples;
  for (const Json& recipe : recipes) {
    auto sample = render_voice_sample(take, recipe, effect);
    if (!sample) return std::unexpected(std::move(sample.error()));
    samples.push_back(std::move(*sample));
  }
  return samples;
}

}  // namespace vz::app
