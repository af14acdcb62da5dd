#include "vz/voices/voice_fx.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "vz/voices/biquad.h"
#include "vz/voices/psola.h"
#include "vz/voices/stretcher.h"

namespace vz::voices {

namespace {

constexpr float kMixFloor = 1e-4f;
constexpr float kIdle = 1e-4f;

struct Band {
  std::size_t control;
  double hz, q, db;
};
// In processing order.
constexpr std::array<Band, 7> kBands = {{
    {VoiceControls::kWarmth, 240, 0.85, 3.5},
    {VoiceControls::kPresence, 2400, 0.95, 3.5},
    {VoiceControls::kBody, 125, 1.0, 3.0},
    {VoiceControls::kBrightness, 4700, 0.9, 3.5},
    {VoiceControls::kAir, 9500, 0.85, 3.0},
    {VoiceControls::kBoxiness, 560, 1.15, -5.0},
    {VoiceControls::kHarshness, 3400, 1.4, -4.5},
}};

float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }
float clamp01(float t) { return std::clamp(t, 0.0f, 1.0f); }

}  // namespace

// The formant shifter: the stretcher blended over a dry delay line of its own latency.
struct FormantShifter {
  explicit FormantShifter(uint32_t rate)
      : stretcher(1, rate / 40, rate / 160),
        delay(stretcher.input_latency() + stretcher.output_latency(), 0.0f),
        chunk(std::max(rate / 400, 1u)),
        tonality_limit(std::min(6000.0f / static_cast<float>(rate), 0.45f)),
        mix_coef(smoothing_coefficient(0.01, rate)),
        rate(rate) {
    out.reserve(chunk);
  }

  uint32_t latency() const { return static_cast<uint32_t>(delay.size()); }

  void process(std::span<float> block, float target) {
    if (target != 0.0f && !active) {
      stretcher.reset();
      countdown = delay.size();
      active = true;
    }
    for (std::size_t start = 0; start < block.size(); start += chunk) {
      const std::span<float> part = block.subspan(start, std::min<std::size_t>(chunk, block.size() - start));
      if (active) {
        const float c = 1.0f - std::exp(-static_cast<float>(part.size()) / (0.035f * static_cast<float>(rate)));
        transposition += c * (0.0f - transposition);
        formant += c * (target - formant);
        stretcher.set_transpose_semitones(0.0f, tonality_limit);  // pitch belongs to the pitch shifter
        stretcher.set_formant_semitones(formant, true);
        out.resize(part.size());
        stretcher.process(part, out);
      }
      for (std::size_t i = 0; i < part.size(); ++i) {
        const float dry = delay[index];
        delay[index] = part[i];
        index = index + 1 == delay.size() ? 0 : index + 1;
        const float goal = countdown == 0 && target != 0.0f ? 1.0f : 0.0f;
        if (countdown > 0) --countdown;
        mix += mix_coef * (goal - mix);
        part[i] = active && mix >= kMixFloor && std::isfinite(out[i]) ? dry + mix * (out[i] - dry) : dry;
      }
    }
    if (target == 0.0f && mix < kMixFloor) {
      active = false;
      mix = transposition = formant = 0.0f;
    }
  }

  Stretcher stretcher;
  std::vector<float> delay;
  std::vector<float> out;
  uint32_t chunk;
  float tonality_limit;
  float mix_coef;
  uint32_t rate;
  std::size_t index = 0;
  uint64_t countdown = 0;
  float mix = 0.0f, transposition = 0.0f, formant = 0.0f;
  bool active = false;
};

struct VoiceFx::Shifters {
  explicit Shifters(uint32_t rate) : pitch(rate), formant(rate) {}
  Psola pitch;
  FormantShifter formant;
};

struct VoiceFx::Tone {
  // The smoothed parameters, in this order.
  enum Param : std::size_t { kLevel = 7, kEvenness, kNoise, kPeaks, kSibilance, kRumble, kHum, kPlosives, kParams };

  explicit Tone(uint32_t rate) : rate(rate) {
    hum50 = notch(50, 10, rate);
    hum60 = notch(60, 10, rate);
    sibilance = band_pass(6500, 0.85, rate);
    plosive = band_pass(85, 0.7, rate);
    for (std::size_t b = 0; b < kBands.size(); ++b) bands[b] = band_pass(kBands[b].hz, kBands[b].q, rate);
    rumble_coef = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 75.0 / rate));
    param_coef = smoothing_coefficient(0.02, rate);
    attack = smoothing_coefficient(0.004, rate);
    release = smoothing_coefficient(0.065, rate);
    level_attack = smoothing_coefficient(0.012, rate);
    limiter_release = smoothing_coefficient(0.055, rate);
  }

  double fade(double hz) const { return std::clamp((0.48 * rate - hz) / (0.13 * rate), 0.0, 1.0); }

  void targets(const VoiceControls& c) {
    const auto v = [&c](std::size_t i) { return static_cast<double>(c[i]) / 100.0; };
    for (std::size_t b = 0; b < kBands.size(); ++b) {
      goal[b] =
          static_cast<float>(std::pow(10.0, fade(kBands[b].hz) * v(kBands[b].control) * kBands[b].db / 20.0) - 1.0);
    }
    goal[kLevel] = static_cast<float>(std::pow(10.0, v(VoiceControls::kLevel) * 9.0 / 20.0) - 1.0);
    goal[kEvenness] = static_cast<float>(v(VoiceControls::kEvenness));
    goal[kNoise] = static_cast<float>(v(VoiceControls::kNoise));
    goal[kPeaks] = static_cast<float>(v(VoiceControls::kPeaks));
    goal[kSibilance] = static_cast<float>(v(VoiceControls::kSibilance) * fade(6500));
    goal[kRumble] = static_cast<float>(v(VoiceControls::kRumble));
    goal[kHum] = static_cast<float>(v(VoiceControls::kHum));
    goal[kPlosives] = static_cast<float>(v(VoiceControls::kPlosives));
  }

  static void follow(float& envelope, float x, float up, float down) {
    envelope += (x > envelope ? up : down) * (x - envelope);
  }

  void process(std::span<float> block, bool shifters_idle) {
    for (float& sample : block) {
      const float x = sample;
      bool neutral = shifters_idle;
      for (std::size_t i = 0; i < kParams; ++i) {
        p[i] += param_coef * (goal[i] - p[i]);
        if (i < kRumble || i == kPlosives) neutral = neutral && std::fabs(p[i]) < kIdle;
      }
      neutral = neutral && std::max(std::fabs(p[kRumble]), std::fabs(p[kHum])) < kIdle;

      lp += rumble_coef * (x - lp);
      float y = x - p[kRumble] * lp;
      y += 0.92f * p[kHum] * (hum60.process(hum50.process(y)) - y);
      const float s = sibilance.process(y);
      const float q = plosive.process(y);
      follow(env_full, std::fabs(y), attack, release);
      follow(env_sibilance, std::fabs(s), attack, release);
      follow(env_plosive, std::fabs(q), attack, release);
      const float e = std::max(env_full, 0.012f);
      const float ss = smoothstep(clamp01((env_sibilance / e - 0.28f) / 0.55f));
      const float ps = smoothstep(clamp01((env_plosive - 0.025f) / 0.1f)) *
                       smoothstep(clamp01((env_plosive / e - 0.55f) / 0.4f));
      const float g = smoothstep(clamp01((env_full - 0.006f) / 0.02f));
      y = (1.0f - 0.78f * p[kNoise] * (1.0f - g)) *
          (y - (0.6f * p[kSibilance] * ss * s + 0.65f * p[kPlosives] * ps * q));
      for (std::size_t b = 0; b < kBands.size(); ++b) y += p[b] * bands[b].process(y);
      follow(env_out, std::fabs(y), level_attack, release);

      float ceiling = 0.94f - 0.24f * p[kPeaks];
      if (neutral) {
        if (limiter_gain >= 0.9999f) {
          limiter_gain = 1.0f;
          continue;  // the sample leaves untouched
        }
        ceiling = 1.0f;
      }
      y *= (1.0f + p[kLevel]) * (1.0f + p[kEvenness] * (std::sqrt(0.13f / std::max(env_out, 0.13f)) - 1.0f));
      const float a = ceiling / std::max(std::fabs(y), ceiling);
      if (a <= limiter_gain && a < 1.0f) {
        limiter_gain = a;
        hold = rate / 100;
      } else if (hold > 0) {
        --hold;
      } else {
        limiter_gain = std::min(limiter_gain + limiter_release * (1.0f - limiter_gain), a);
      }
      sample = y * limiter_gain;
    }
  }

  uint32_t rate;
  Biquad hum50, hum60, sibilance, plosive;
  std::array<Biquad, 7> bands;
  float rumble_coef, param_coef, attack, release, level_attack, limiter_release;
  std::array<float, kParams> goal{}, p{};
  float lp = 0, env_out = 0, env_full = 0, env_sibilance = 0, env_plosive = 0;
  float limiter_gain = 1.0f;
  uint32_t hold = 0;
};

VoiceFx::VoiceFx(uint32_t rate, Shifter shifter) : rate_(rate), tone_(std::make_unique<Tone>(rate)) {
  if (shifter == Shifter::kWith) shifters_ = std::make_unique<Shifters>(rate);
}

VoiceFx::~VoiceFx() = default;
VoiceFx::VoiceFx(VoiceFx&&) noexcept = default;
VoiceFx& VoiceFx::operator=(VoiceFx&&) noexcept = default;

bool VoiceFx::has_shifter() const { return shifters_ != nullptr; }

uint32_t VoiceFx::latency_samples() const {
  return shifters_ ? shifters_->pitch.latency() + shifters_->formant.latency() : 0;
}

void VoiceFx::process(const VoiceControls& controls, std::span<float> block) {
  for (float& x : block) {
    if (!std::isfinite(x)) x = 0.0f;
  }
  bool idle = true;
  if (shifters_) {
    shifters_->pitch.process(block, static_cast<float>(controls[VoiceControls::kPitch]) * 0.06f);
    shifters_->formant.process(block, static_cast<float>(controls[VoiceControls::kResonance]) * 0.02f);
    idle = !shifters_->formant.active && !shifters_->pitch.active();
  }
  tone_->targets(controls);
  tone_->process(block, idle);
}

}  // namespace vz::voices
