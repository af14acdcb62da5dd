// Assembly of the face analysis report: slider proposals, presets, traits and the JSON form.
#include <algorithm>
#include <array>
#include <cmath>

#include "vz/graph/analysis_metrics.h"
#include "vz/graph/analysis_report.h"
#include "vz/graph/anchors.h"

namespace vz::graph {
namespace {

int32_t clampi(int32_t x, int32_t lo, int32_t hi) { return std::min(std::max(x, lo), hi); }

// The jaw centre of the width-height metric, by profile.
constexpr std::array<float, 3> kJawCentre = {79.5f, 75.0f, 83.0f};

std::size_t profile_index(uint8_t profile) { return profile <= 2 ? profile : 0; }

void write_point(core::JsonStream& out, Vec2 q) { out.begin_array().value_f32(q.x).value_f32(q.y).end_array(); }

void write_overlay(core::JsonStream& out, const Overlay& o) {
  out.begin_object();
  switch (o.kind) {
    case Overlay::Kind::kTrace:
      out.key("type").value("trace").key("pts").begin_array();
      for (Vec2 q : o.pts) write_point(out, q);
      out.end_array().key("closed").value(o.closed).key("smooth").value(o.smooth);
      break;
    case Overlay::Kind::kMeasure:
      out.key("type").value("measure").key("a");
      write_point(out, o.a);
      out.key("b");
      write_point(out, o.b);
      if (o.label) out.key("label").value(*o.label);
      break;
    case Overlay::Kind::kTag:
      out.key("type").value("tag").key("point");
      write_point(out, o.point);
      out.key("pos");
      write_point(out, o.pos);
      out.key("text").value(o.text);
      break;
  }
  out.end_object();
}

void write_overlays(core::JsonStream& out, const std::vector<Overlay>& list) {
  out.begin_array();
  for (const Overlay& o : list) write_overlay(out, o);
  out.end_array();
}

void write_sliders(core::JsonStream& out, const SliderProposals& sliders) {
  out.begin_object();
  for (const auto& [key, value] : sliders) out.key(key).value(value);
  out.end_object();
}

void write_metric(core::JsonStream& out, const Metric& m) {
  out.begin_object();
  out.key("id").value(m.id).key("group").value(m.group).key("value").value_f32(m.value);
  out.key("display").value(m.display).key("target").value(m.target).key("status").value(m.status);
  out.key("gauge").begin_object().key("pos").value_f32(m.pos).key("target_lo").value_f32(m.target_lo);
  out.key("target_hi").value_f32(m.target_hi).end_object();
  out.key("sliders");
  write_sliders(out, m.sliders);
  out.key("controls").begin_array();
  for (const std::string& c : m.controls) out.value(c);
  out.end_array();
  if (m.describe) out.key("describe").value(*m.describe);
  out.key("overlays");
  write_overlays(out, m.overlays);
  out.end_object();
}

}  // namespace

std::string_view profile_word(uint8_t profile) {
  switch (profile) {
    case 1: return "feminine";
    case 2: return "masculine";
    default: return "neutral";
  }
}

std::optional<int32_t> propose_slider(const LookParams& look, std::string_view key, bool wanted, int32_t lo, int32_t hi,
                                      float amount) {
  int32_t cur = look_number(look, key);
  if (!wanted && cur == 0) return std::nullopt;
  if (key.starts_with("face.eyes.")) {
    lo = std::max(lo, -25);
    hi = std::min(hi, 25);
  } else if (key.starts_with("face.")) {
    lo = std::max(lo, -45);
    hi = std::min(hi, 45);
  }
  const int32_t a = wanted ? round_saturated(amount) : 0;
  if (a > 3 || a < -3) {
    const int64_t moved = static_cast<int64_t>(cur) + a;
    cur = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(moved, lo), hi));
  }
  if (cur == 0) return std::nullopt;
  return cur;
}

std::map<std::string, SliderProposals, std::less<>> build_presets(const FaceMeasurements& f) {
  const FaceMeasures& m = f.m;
  const std::size_t pi = profile_index(f.profile);
  const EyeTargets eyes = eye_targets(f.profile);
  const float C = eyes.tilt_centre, H = eyes.tilt_half_band;
  const Anchor& anchor = ANCHORS[f.anchor];
  const float Pt = anchor.measures[6] + eyes.palpebral_offset;
  const float C0 = contrast_target(f.skin_mean.x);
  const float m2 = anchor.measures[2];
  auto R = round_saturated;
  std::map<std::string, SliderProposals, std::less<>> presets;

  SliderProposals& balanced = presets["balanced"];
  balanced["face.balance.symmetry"] = clampi(R(6.0f * (98.5f - m.symmetry_pct)), 16, 48);
  balanced["skin.retouch.contrast"] = clampi(R(2.4f * amax(C0 + 3.0f - m.facial_contrast, 2.5f)), 12, 38);
  balanced["skin.smooth.even"] = clampi(R(2.5f * amax(96.0f - m.skin_evenness_pct, 2.0f)), 14, 34);
  balanced["skin.retouch.sculpt"] = clampi(R(4.5f * amax(6.5f - m.cheekbone_contrast, 1.0f)), 12, 32);
  if (m.canthal_tilt_deg < C - H + 0.5f) balanced["face.eyes.tilt"] = clampi(R(5.0f * (C - m.canthal_tilt_deg)), 6, 24);
  if (m.scleral_show_pct > 2.2f) balanced["face.eyes.under"] = clampi(R(-2.5f * m.scleral_show_pct), -26, -6);
  if (const float d = m.eye_mouth_ratio - m2; std::fabs(d) > 0.05f) {
    const int32_t n = R(120.0f * d);
    balanced["face.mouth.philtrum"] = clampi(n, -24, 24);
    balanced["face.eyes.position"] = clampi(n, -20, 20);
  }

  SliderProposals& bright = presets["bright-eyes"];
  bright["face.eyes.clarity"] = 38;
  bright["skin.eyes.whiten"] = 32;
  bright["skin.dark.circles"] = 36;
  bright["skin.retouch.contrast"] = 28;
  if (m.canthal_tilt_deg < C + 0.5f)
    bright["face.eyes.tilt"] = clampi(R(5.0f * amax(C + 0.5f - m.canthal_tilt_deg, 1.0f)), 6, 28);
  if (m.scleral_show_pct > 1.8f) bright["face.eyes.under"] = clampi(R(-2.8f * m.scleral_show_pct), -30, -6);
  if (m.palpebral_ratio > Pt + 0.22f)
    bright["face.eyes.width"] = 16;
  else
    bright["face.eyes.length"] = 14;
  if (f.profile != 2) bright["face.brows.height"] = 14;

  SliderProposals& sculpted = presets["sculpted"];
  sculpted["skin.retouch.sculpt"] = clampi(R(6.0f * amax(8.0f - m.cheekbone_contrast, 2.0f)), 26, 52);
  if (f.profile == 2)
    sculpted["face.balance.axis"] = 32;
  else if (f.profile != 1)
    sculpted["face.balance.axis"] = 18;
  if (f.profile == 2) {
    if (m.jaw_width_pct < 82.0f) sculpted["face.jaw.lower"] = 16;
  } else {
    sculpted["face.jaw.lower"] = m.jaw_width_pct > kJawCentre[pi] - 2.0f ? -22 : -12;
  }
  sculpted["skin.retouch.structure"] = 22;
  sculpted["skin.retouch.contrast"] = 24;
  sculpted["face.balance.symmetry"] = 28;

  presets["soft-harmony"] = {{"face.balance.axis", -30},
                             {"face.balance.symmetry", 28},
                             {"skin.smooth.even", 32},
                             {"skin.tone.glow", 26},
                             {"skin.retouch.contrast", 22}};
  return presets;
}

std::vector<std::string> build_traits(const FaceMeasures& m) {
  std::vector<std::string> traits;
  // Every comparison is strict, so a NaN measure gives no trait.
  if (m.upper_third_pct > 36.2f)
    traits.emplace_back("taller upper forehead third");
  else if (m.upper_third_pct < 29.8f)
    traits.emplace_back("compact upper forehead third");
  if (m.lower_third_pct > 36.0f)
    traits.emplace_back("slightly longer lower third and chin");
  else if (m.lower_third_pct < 30.2f)
    traits.emplace_back("compact lower third and chin");
  if (m.jaw_width_pct > 82.0f)
    traits.emplace_back("wider lower jaw relative to cheekbones");
  else if (m.jaw_width_pct < 71.5f)
    traits.emplace_back("narrow tapered lower jaw");
  if (m.cheekbone_contrast < 4.2f) traits.emplace_back("soft cheekbone projection");
  if (m.canthal_tilt_deg < 2.0f) traits.emplace_back("neutral-to-downward outer eye tilt");
  if (m.brow_clearance < 1.0f) traits.emplace_back("low brow-to-lid clearance with slight upper-lid hooding");
  if (m.facial_contrast < 17.5f) traits.emplace_back("low natural contrast between eyes, brows, lips and skin");
  if (m.symmetry_pct < 93.5f) traits.emplace_back("mild left-right facial asymmetry");
  return traits;
}

FaceReport face_analysis(std::span<const uint8_t> picture, uint32_t width, uint32_t height, const Landmarks& landmarks,
                         const LookParams& look, uint8_t profile) {
  const FaceAnalysisInput input{picture, width, height, &landmarks, &look, profile};
  const FaceMeasurements f = measure_face(input);
  FaceReport report;
  report.anchor_id = std::string(ANCHORS[f.anchor].name);
  report.profile = profile;
  report.yaw_deg = f.pose.yaw_deg;
  report.pitch_deg = f.pose.pitch_deg;
  report.roll_deg = f.pose.roll_deg;
  report.frontal_ok = f.pose.frontal;
  report.profile_ok = f.pose.lateral;
  report.too_close = f.height_fraction > 0.62f;
  report.view = std::string(f.pose.view);
  report.crop_x = f.crop_x;
  report.crop_y = f.crop_y;
  report.crop_side = f.crop_side;
  RetainedGuides guides;
  report.metrics = analysis_metrics(f, look, guides);
  skin_metrics(f, input, look, report.metrics);
  report.tab_overlays = tab_overlays(f, std::move(guides));
  report.presets = build_presets(f);
  report.traits = build_traits(f.m);
  return report;
}

void write_face_report(core::JsonStream& out, const FaceReport& r) {
  out.begin_object();
  out.key("anchor_id").value(r.anchor_id).key("profile").value(profile_word(r.profile));
  out.key("pose").begin_object();
  out.key("yaw_deg").value_f32(r.yaw_deg).key("pitch_deg").value_f32(r.pitch_deg);
  out.key("roll_deg").value_f32(r.roll_deg).key("frontal_ok").value(r.frontal_ok);
  out.key("profile_ok").value(r.profile_ok).key("too_close").value(r.too_close).end_object();
  out.key("view").value(r.view);
  out.key("crop").begin_object().key("x").value_f32(r.crop_x).key("y").value_f32(r.crop_y);
  out.key("side").value_f32(r.crop_side).end_object();
  out.key("tab_overlays").begin_object();
  for (const auto& [tab, list] : r.tab_overlays) {
    out.key(tab);
    write_overlays(out, list);
  }
  out.end_object();
  out.key("metrics").begin_array();
  for (const Metric& m : r.metrics) write_metric(out, m);
  out.end_array();
  out.key("presets").begin_object();
  for (const auto& [name, sliders] : r.presets) {
    out.key(name);
    write_sliders(out, sliders);
  }
  out.end_object();
  out.key("traits").begin_array();
  for (const std::string& t : r.traits) out.value(t);
  out.end_array();
  out.end_object();
}

}  // namespace vz::graph
