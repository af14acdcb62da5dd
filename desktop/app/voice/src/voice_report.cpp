#include "vz/app/voice/voice_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <optional>
#include <utility>
#include <vector>

#include "vz/core/json.h"

namespace vz::app {
namespace {

using vz::core::JsonStream;

constexpr uint32_t kReadyVoicedMs = 1800;
constexpr std::size_t kReadyPitchValues = 15;

struct ProfileConstants {
  std::string_view name;
  double pitch_lo, pitch_hi, pitch_gauge_lo, pitch_gauge_hi;
  std::string_view pitch_target, pitch_describe;
  double resonance_lo, resonance_hi, resonance_gauge_lo, resonance_gauge_hi;
  std::string_view resonance_target, resonance_describe;
  double warmth_lo, warmth_hi;
};

constexpr std::array<ProfileConstants, 3> kProfiles = {{
    {"neutral", 115, 225, 80, 280, "115\u2013225 Hz", "Make my voice sound balanced and natural", 780, 1450, 450, 2000,
     "Balanced", "Give my voice a balanced, natural resonance", 30, 64},
    {"feminine", 185, 235, 120, 290, "185\u2013235 Hz", "Make my voice naturally higher and more feminine", 1100, 1650,
     550, 2200, "Brighter", "Give my voice a lighter, brighter vocal resonance", 25, 58},
    {"masculine", 95, 130, 75, 200, "95\u2013130 Hz", "Make my voice naturally deeper and more masculine", 620, 1020,
     400, 1800, "Deeper", "Give my voice a fuller, deeper chest resonance", 38, 68},
}};

// Nearest integer, halves away from zero.
int64_t whole(double x) { return std::llround(x); }
double strength(double ratio) { return std::clamp(ratio, 0.25, 1.0); }
double place(double v, double low, double span) { return std::clamp((v - low) / span, 0.02, 0.98); }
std::string with_sign(double v) { return fmt::format("{}{}", v < 0 ? "-" : "+", std::llabs(whole(v))); }

struct Metric {
  std::string_view id;
  float value = 0;
  std::string display;
  std::string target;
  std::string_view status = "in_range";
  double pos = 0, target_lo = 0, target_hi = 0;
  std::vector<std::pair<std::string, int64_t>> sliders;
  std::optional<std::string_view> describe;
};

float quantile(const std::vector<float>& series, float q) { return VoiceAnalysis::quantile(series, q); }

// A reading in Hz on a gauge from gauge_lo to gauge_hi, with the target range lo..hi marked on it.
Metric hz_metric(std::string_view id, double hz, std::string_view target, double gauge_lo, double gauge_hi, double lo,
                 double hi) {
  Metric m{.id = id};
  m.value = static_cast<float>(hz);
  m.display = fmt::format("{} Hz", whole(hz));
  m.target = std::string(target);
  const double span = std::max(gauge_hi - gauge_lo, 0.00001);
  m.pos = place(hz, gauge_lo, span);
  m.target_lo = place(lo, gauge_lo, span);
  m.target_hi = place(hi, gauge_lo, span);
  return m;
}

Metric pitch_metric(const VoiceAnalysis& r, const ProfileConstants& p) {
  const double hz = quantile(r.pitch, 0.5f);
  Metric m = hz_metric("voice_pitch", hz, p.pitch_target, p.pitch_gauge_lo, p.pitch_gauge_hi, p.pitch_lo, p.pitch_hi);
  if (hz >= p.pitch_lo && hz <= p.pitch_hi) return m;
  const double s = 12.0 * std::log2(((p.pitch_lo + p.pitch_hi) / 2) / std::max(hz, 50.0));
  const int64_t v = std::clamp<int64_t>(whole(s / 6 * 100), -42, 42);
  if (std::llabs(v) >= 4) m.sliders.emplace_back("voice.pitch", v);
  m.status = hz >= p.pitch_lo - 15 && hz <= p.pitch_hi + 15 ? "near" : "adjust";
  if (std::fabs(s) > 2.5) m.describe = p.pitch_describe;
  return m;
}

Metric resonance_metric(const VoiceAnalysis& r, const ProfileConstants& p) {
  const double hz = quantile(r.centroid, 0.5f);
  Metric m = hz_metric("voice_resonance", hz, p.resonance_target, p.resonance_gauge_lo, p.resonance_gauge_hi,
                       p.resonance_lo, p.resonance_hi);
  if (hz >= p.resonance_lo && hz <= p.resonance_hi) return m;
  const double d = ((p.resonance_lo + p.resonance_hi) / 2 - hz) / 600;
  const int64_t v = std::clamp<int64_t>(whole(d * 60), -45, 45);
  if (std::llabs(v) >= 6) m.sliders.emplace_back("voice.resonance", v);
  m.status = hz >= p.resonance_lo - 120 && hz <= p.resonance_hi + 120 ? "near" : "adjust";
  if (std::fabs(d) > 0.7) m.describe = p.resonance_describe;
  return m;
}

Metric warmth_metric(const VoiceAnalysis& r, const ProfileConstants& p) {
  Metric m{.id = "voice_warmth"};
  const double w = static_cast<double>(quantile(r.low_share, 0.5f)) * 100;
  const double lo = p.warmth_lo, hi = p.warmth_hi;
  m.value = static_cast<float>(w);
  m.display = fmt::format("{}%", whole(w));
  m.target = fmt::format("{}\u2013{}%", whole(lo), whole(hi));
  m.pos = place(w, 5, 85);
  m.target_lo = place(lo, 5, 85);
  m.target_hi = place(hi, 5, 85);
  if (w < lo) {
    const double a = strength((lo - w) / 25);
    m.sliders.emplace_back("voice.warmth", whole(a * 45));
    if (w < lo - 12) m.sliders.emplace_back("voice.body", whole(a * 28));
    m.status = w < lo - 8 ? "adjust" : "near";
  } else if (w > hi) {
    const double a = strength((w - hi) / 25);
    m.sliders.emplace_back("voice.warmth", -whole(a * 38));
    m.status = w > hi + 8 ? "adjust" : "near";
  }
  return m;
}

Metric clarity_metric(const VoiceAnalysis& r) {
  Metric m{.id = "voice_clarity"};
  const double c = quantile(r.h2500, 0.5f);
  const double h = quantile(r.h3400, 0.75f);
  m.value = static_cast<float>(c);
  m.display = with_sign(c) + " dB";
  m.target = "-18 to -6 dB";
  m.pos = place(c, -30, 34);
  m.target_lo = 12.0 / 34;
  m.target_hi = 24.0 / 34;
  if (h <= -4 && c >= -18 && c <= -6) return m;
  if (c < -18) {
    const double a = strength((-18 - c) / 12);
    m.sliders.emplace_back("voice.presence", whole(a * 42));
    m.status = c < -22 ? "adjust" : "near";
  } else {
    const double a = strength(std::max(c + 6, h + 4) / 10);
    m.sliders.emplace_back("voice.harshness", whole(a * 45));
    if (c > -4) m.sliders.emplace_back("voice.presence", -whole(a * 25));
    m.status = "adjust";
  }
  return m;
}

Metric noise_metric(const VoiceAnalysis& r) {
  Metric m{.id = "voice_noise"};
  const double loud = std::max(static_cast<double>(quantile(r.level, 0.88f)), 0.000001);
  const double quiet = std::max(static_cast<double>(quantile(r.level, 0.12f)), 0.000001);
  const double n = std::clamp(20 * std::log10(loud) - 20 * std::log10(quiet), 0.0, 60.0);
  const double k = quantile(r.rumble, 0.75f);
  m.value = static_cast<float>(n);
  m.display = fmt::format("{} dB SNR", whole(n));
  m.target = "\u2265 26 dB";
  m.pos = place(n, 5, 50);
  m.target_lo = 0.42;
  m.target_hi = 0.98;
  if (k <= -6 && n >= 26) return m;
  if (n < 26) m.sliders.emplace_back("voice.noise", whole(strength((26 - n) / 18) * 55));
  if (k > -6) {
    m.sliders.emplace_back("voice.rumble", 45);
    m.status = "adjust";
  } else {
    m.status = n >= 20 ? "near" : "adjust";
  }
  return m;
}

Metric evenness_metric(const VoiceAnalysis& r) {
  Metric m{.id = "voice_evenness"};
  const double e =
      std::clamp(static_cast<double>(quantile(r.voiced_level, 0.9f)) - quantile(r.voiced_level, 0.25f), 0.0, 30.0);
  const double p = r.voiced_frames == 0 ? 0.0 : static_cast<double>(r.clipped_frames) / r.voiced_frames;
  m.value = static_cast<float>(e);
  m.display = fmt::format("{} dB range", whole(e));
  m.target = "\u2264 11 dB";
  m.pos = place(e, 0, 24);
  m.target_lo = 2.0 / 24;
  m.target_hi = 11.0 / 24;
  if (e <= 11 && p < 0.03) return m;
  if (e > 11) m.sliders.emplace_back("voice.evenness", whole(strength((e - 11) / 12) * 50));
  if (p >= 0.03) m.sliders.emplace_back("voice.peaks", 40);
  m.status = p < 0.03 && e <= 15 ? "near" : "adjust";
  return m;
}

Metric boxiness_metric(const VoiceAnalysis& r) {
  Metric m{.id = "voice_boxiness"};
  const double b = quantile(r.h560, 0.6f);
  m.value = static_cast<float>(b);
  m.display = with_sign(b) + " dB";
  m.target = "\u2264 +3 dB";
  m.pos = place(b, -8, 20);
  m.target_lo = 0.1;
  m.target_hi = 0.55;
  if (b <= 3) return m;
  m.sliders.emplace_back("voice.boxiness", whole(strength((b - 3) * 0.125) * 50));
  m.status = b > 5.5 ? "adjust" : "near";
  return m;
}

Metric sibilance_metric(const VoiceAnalysis& r) {
  Metric m{.id = "voice_sibilance"};
  const double z = quantile(r.air, 0.9f);
  m.value = static_cast<float>(z);
  m.display = with_sign(z) + " dB";
  m.target = "\u2264 -6 dB";
  m.pos = place(z, -24, 28);
  m.target_lo = 2.0 / 28;
  m.target_hi = 18.0 / 28;
  if (z <= -6) return m;
  m.sliders.emplace_back("voice.sibilance", whole(strength((z + 6) / 10) * 50));
  m.status = z > -3 ? "adjust" : "near";
  return m;
}

void write_head(JsonStream& out, VoiceProfile profile, bool listening, bool speaking, float level, uint32_t voiced_ms,
                bool ready) {
  out.begin_object();
  out.key("profile").value(kProfiles[static_cast<std::size_t>(profile)].name);
  out.key("listening").value(listening);
  out.key("speaking").value(speaking);
  out.key("level").value(std::round(static_cast<double>(level) * 100) / 100);
  out.key("voiced_ms").value(voiced_ms);
  out.key("ready").value(ready);
  out.key("metrics").begin_array();
}

void write_metric(JsonStream& out, const Metric& m) {
  out.begin_object();
  out.key("id").value(m.id);
  out.key("value").value_f32(m.value);
  out.key("display").value(m.display);
  out.key("target").value(m.target);
  out.key("status").value(m.status);
  out.key("gauge").begin_object();
  out.key("pos").value(m.pos).key("target_lo").value(m.target_lo).key("target_hi").value(m.target_hi);
  out.end_object();
  out.key("sliders").begin_object();
  if (m.status != "in_range") {
    for (const auto& [key, value] : m.sliders) out.key(key).value(value);
  }
  out.end_object();
  out.key("describe");
  if (m.describe && m.status != "in_range") {
    out.value(*m.describe);
  } else {
    out.value(nullptr);
  }
  out.end_object();
}

}  // namespace

std::string voice_report_json(const VoiceAnalysis& r, VoiceProfile profile, bool listening) {
  const bool ready = r.voiced_ms >= kReadyVoicedMs && r.pitch.size() >= kReadyPitchValues;
  JsonStream out(JsonStream::Form::kCompact);
  write_head(out, profile, listening, r.speaking, r.level_meter, r.voiced_ms, ready);
  if (ready) {
    const ProfileConstants& p = kProfiles[static_cast<std::size_t>(profile)];
    for (const Metric& m : {pitch_metric(r, p), resonance_metric(r, p), warmth_metric(r, p), clarity_metric(r),
                            noise_metric(r), evenness_metric(r), boxiness_metric(r), sibilance_metric(r)}) {
      write_metric(out, m);
    }
  }
  out.end_array().end_object();
  return std::move(out).take();
}

}  // namespace vz::app
