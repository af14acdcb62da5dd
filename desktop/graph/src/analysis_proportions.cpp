// The proportion metrics: thirds, lower-third split, fifths, midface, width-height, eye-mouth-eye
// angle and facial index.
#include <array>
#include <cmath>

#include "vz/core/canonical_face_data.h"
#include "vz/graph/analysis_metrics.h"
#include "vz/graph/anchors.h"

namespace vz::graph {
namespace {

constexpr float kDeg = 57.29578f;
constexpr std::string_view kGroup = "proportions";

struct WidthHeightTargets {
  float Fc, Fh, Jc, Jh;
};
constexpr std::array<WidthHeightTargets, 3> kWidthHeight = {
    {{1.925f, 0.125f, 79.5f, 5.5f}, {1.875f, 0.125f, 75.0f, 5.0f}, {1.985f, 0.135f, 83.0f, 5.0f}}};

Metric start(std::string_view id, std::initializer_list<std::string_view> controls) {
  return metric_record(id, kGroup, controls);
}

std::string pct(float x) { return fixed(x, 0) + "%"; }

Metric facial_thirds(const FaceMeasurements& f, const LookParams& look, std::vector<Overlay>& keep) {
  const FaceMeasures& m = f.m;
  Metric r = start("facial_thirds", {"face.brows.lift", "face.brows.height", "face.eyes.position", "face.nose.length",
                                     "face.nose.tip", "face.mouth.philtrum", "face.mouth.height"});
  const float du = m.upper_third_pct - 31.5f, dm = m.middle_third_pct - 32.5f, dl = m.lower_third_pct - 34.5f;
  const float e = amax((std::fabs(du) + std::fabs(dm) + std::fabs(dl)) / 3.0f, 0.2f);
  r.value = e;
  const bool big = e > 2.4f;
  const float m2 = ANCHORS[f.anchor].measures[2];
  propose(r, look, "face.brows.lift", big && std::fabs(du - dm) > 0.8f, -75, 75, 18.0f * (du - dm));
  propose(r, look, "face.nose.length", big && std::fabs(dm - dl) > 0.8f, -85, 85, -13.0f * (dm - dl));
  propose(r, look, "face.nose.tip", big && std::fabs(dm - dl) > 0.8f, -70, 70, 12.0f * (dm - dl));
  propose(r, look, "face.eyes.position", big && std::fabs(m.eye_mouth_ratio - m2) > 0.035f, -75, 75,
          550.0f * (m.eye_mouth_ratio - m2));
  propose(r, look, "face.mouth.philtrum", big && std::fabs(m.lip_split_pct - 31.5f) > 1.8f, -75, 75,
          10.0f * (31.5f - m.lip_split_pct));
  r.status = std::string(status_word(e, 2.4f, 4.8f));
  if (m.upper_third_pct > 35.5f)
    r.describe = "Slightly lower my hairline to balance my upper third";
  else if (m.lower_third_pct > 37.5f)
    r.describe = "Slightly shorter, more balanced chin height";
  r.display = fixed(m.upper_third_pct, 0) + " / " + fixed(m.middle_third_pct, 0) + " / " + pct(m.lower_third_pct);
  r.target = "30–33 / 31–34 / 33–36%";
  r.pos = aclamp((100.0f - 3.0f * e - 76.0f) / 24.0f, 0.04f, 0.96f);
  r.target_lo = 0.7000001f;
  r.target_hi = 0.95f;
  const float yh = f.overlay_point(f.hairline).y, y9 = f.overlay_point(f.p(9)).y;
  const float y2 = f.overlay_point(f.p(2)).y, y152 = f.overlay_point(f.p(152)).y;
  for (float y : {yh, y9, y2, y152}) r.overlays.push_back(trace({{f.span_lo, y}, {f.span_hi, y}}));
  r.overlays.push_back(measure({f.span_lo, yh}, {f.span_lo, y9}, pct(m.upper_third_pct)));
  r.overlays.push_back(measure({f.span_lo, y9}, {f.span_lo, y2}, pct(m.middle_third_pct)));
  r.overlays.push_back(measure({f.span_lo, y2}, {f.span_lo, y152}, pct(m.lower_third_pct)));
  keep = r.overlays;
  return r;
}

Metric lower_third_split(const FaceMeasurements& f, const LookParams& look) {
  const FaceMeasures& m = f.m;
  Metric r = start("lower_third_split", {"face.mouth.philtrum", "face.mouth.height", "face.mouth.upper",
                                         "face.mouth.lower", "face.nose.length", "face.nose.tip"});
  const float S = m.lip_split_pct, e = S - 31.5f;
  r.value = m.lower_third_ratio;
  propose(r, look, "face.mouth.philtrum", std::fabs(e) > 2.5f, -85, 85, 8.0f * (31.5f - S));
  propose(r, look, "face.mouth.height", std::fabs(e) > 2.5f, -85, 85, 7.5f * e);
  r.status = std::string(status_word(e, 2.5f, 5.0f));
  if (m.lower_third_ratio > 2.45f) r.describe = "Slightly shorter chin for a balanced lower third";
  r.display = pct(S) + " / " + pct(100.0f - S) + " (1 : " + fixed(m.lower_third_ratio, 2) + ")";
  r.target = "31% / 69% (1 : 2.1)";
  r.pos = aclamp((S - 22.0f) / 19.0f, 0.04f, 0.96f);
  r.target_lo = 0.36842105f;
  r.target_hi = 0.6315789f;
  const float lo = amin(f.overlay_point(f.p(454)).x, f.overlay_point(f.p(234)).x);
  const float hi = amax(f.overlay_point(f.p(454)).x, f.overlay_point(f.p(234)).x);
  const float wn = amax(hi - lo, 0.08f);
  const float y2 = f.overlay_point(f.p(2)).y, ym = f.overlay_point(midpoint(f.p(13), f.p(14))).y;
  const float y152 = f.overlay_point(f.p(152)).y;
  for (float y : {y2, ym, y152}) r.overlays.push_back(trace({{lo + 0.15f * wn, y}, {hi - 0.15f * wn, y}}));
  r.overlays.push_back(measure({f.span_hi, y2}, {f.span_hi, ym}, pct(S)));
  r.overlays.push_back(measure({f.span_hi, ym}, {f.span_hi, y152}, pct(100.0f - S)));
  return r;
}

Metric facial_fifths(const FaceMeasurements& f, const LookParams& look) {
  const FaceMeasures& m = f.m;
  Metric r = start("facial_fifths",
                   {"face.eyes.distance", "face.eyes.length", "face.eyes.inner", "face.eyes.outer", "face.eyes.size"});
  auto h = [&](std::size_t i) { return f.h(f.p(i)); };
  const float width = amax(std::fabs(h(356) - h(127)), 1.0f);
  const float k100 = 100.0f / width;
  const float f1 = std::fabs(h(356) - h(263)) * k100, f2 = std::fabs(h(263) - h(362)) * k100;
  const float f3 = std::fabs(h(362) - h(133)) * k100, f4 = std::fabs(h(133) - h(33)) * k100;
  const float f5 = std::fabs(h(33) - h(127)) * k100;
  const float O = m.anchor_outer_fifth_pct, E = m.eye_width_pct, I = m.anchor_intercanthal_pct;
  const float e =
      (std::fabs(f5 - O) + std::fabs(f4 - 20.0f) + std::fabs(f3 - I) + std::fabs(f2 - 20.0f) + std::fabs(f1 - O)) /
      5.0f;
  r.value = e;
  const float outer = (f1 + f5) / 2.0f, dO = outer - O, dI = f3 - I, d = (dO - dI) / 2.0f;
  const float k = 20.0f - (f2 + f4) / 2.0f;
  const bool big = e > 1.8f;
  const float inner = dI + d - 0.2f * k, outer_term = dO - d - 0.25f * k;
  propose(r, look, "face.eyes.distance", big && std::fabs(d) > 0.6f, -75, 75, 22.0f * d);
  propose(r, look, "face.eyes.length", big && std::fabs(k) > 0.6f, -75, 75, 22.0f * k);
  propose(r, look, "face.eyes.inner", big && std::fabs(inner) > 0.8f, -80, 80, 18.0f * inner);
  propose(r, look, "face.eyes.outer", big && std::fabs(outer_term) > 0.8f, -80, 80, 24.0f * outer_term);
  if (big && r.sliders.empty()) {
    if (std::fabs(k) >= std::fabs(d))
      propose(r, look, "face.eyes.length", true, -25, 25, 24.0f * k);
    else
      propose(r, look, "face.eyes.distance", true, -25, 25, 24.0f * d);
  }
  r.status = std::string(status_word(e, 1.8f, 3.4f));
  if (outer > O + 3.0f)
    r.describe = "Slightly slimmer outer temples for balanced facial fifths";
  else if (outer < O - 3.5f)
    r.describe = "Slightly fuller temple framing for balanced facial fifths";
  auto five = [](float a, float b, float c, float dd, float ee) {
    return fixed(a, 0) + " · " + fixed(b, 0) + " · " + fixed(c, 0) + " · " + fixed(dd, 0) + " · " + fixed(ee, 0) + "%";
  };
  r.display = five(f1, f2, f3, f4, f5);
  r.target = five(O, E, I, E, O);
  r.pos = aclamp((100.0f - 4.0f * e - 74.0f) / 26.0f, 0.04f, 0.96f);
  r.target_lo = 0.7230771f;
  r.target_hi = 0.95f;
  const float ye = aclamp(f.overlay_point(f.p(33)).y - 0.07f, 0.12f, 0.85f);
  constexpr std::array<std::size_t, 6> kBounds = {356, 263, 362, 133, 33, 127};
  for (std::size_t i : kBounds) {
    const float x = f.overlay_point(f.p(i)).x;
    r.overlays.push_back(trace({{x, ye - 0.02f}, {x, ye + 0.14f}}));
  }
  const std::array<float, 5> fifths = {f1, f2, f3, f4, f5};
  for (std::size_t i = 0; i < 5; ++i)
    r.overlays.push_back(measure({f.overlay_point(f.p(kBounds[i])).x, ye}, {f.overlay_point(f.p(kBounds[i + 1])).x, ye},
                                 pct(fifths[i])));
  return r;
}

Metric midface_ratio(const FaceMeasurements& f, const LookParams& look) {
  const FaceMeasures& m = f.m;
  Metric r =
      start("midface_ratio", {"face.eyes.position", "face.mouth.philtrum", "face.mouth.height", "face.eyes.distance"});
  const float R = m.eye_mouth_ratio, I = ANCHORS[f.anchor].measures[2], e = R - I;
  r.value = R;
  const bool off = std::fabs(e) > 0.05f;
  propose(r, look, "face.eyes.position", off, -90, 90, 460.0f * e);
  propose(r, look, "face.mouth.philtrum", off, -85, 85, 440.0f * e);
  propose(r, look, "face.mouth.height", off, -80, 80, -360.0f * e);
  r.status = std::string(status_word(e, 0.05f, 0.1f));
  if (R < I - 0.13f)
    r.describe = "Slightly more compact midface proportion";
  else if (R > I + 0.13f)
    r.describe = "Slightly more elongated, balanced midface proportion";
  r.display = fixed(R, 2);
  r.target = fixed(I - 0.05f, 2) + "–" + fixed(I + 0.05f, 2);
  r.pos = gauge_pos(R, I - 0.18f, I + 0.18f);
  r.target_lo = gauge_band(I - 0.05f, I - 0.18f, I + 0.18f);
  r.target_hi = gauge_band(I + 0.05f, I - 0.18f, I + 0.18f);
  const Vec2 a = f.overlay_point(f.p(473)), b = f.overlay_point(f.p(468));
  r.overlays.push_back(measure(a, b, "IPD"));
  r.overlays.push_back(measure(midpoint(a, b), f.overlay_point(f.p(0)), r.display));
  return r;
}

Metric fwhr(const FaceMeasurements& f, const LookParams& look) {
  const FaceMeasures& m = f.m;
  Metric r = start("fwhr", {"face.brows.lift", "face.mouth.philtrum", "face.mouth.height", "face.jaw.lower"});
  const WidthHeightTargets t = kWidthHeight[f.profile <= 2 ? f.profile : 0];
  const float F = m.width_height_ratio, J = m.jaw_width_pct, Tf = m.forehead_width_pct;
  const float dF = F - t.Fc, dJ = J - t.Jc;
  r.value = F;
  const bool wide = std::fabs(dF) > t.Fh;
  propose(r, look, "face.brows.lift", wide, -85, 85, 260.0f * dF);
  propose(r, look, "face.mouth.philtrum", wide, -85, 85, 220.0f * dF);
  propose(r, look, "face.mouth.height", wide, -85, 85, -200.0f * dF);
  propose(r, look, "face.jaw.lower", std::fabs(dJ) > t.Jh, -75, 75, -5.0f * dJ);
  const float jaw_units = dJ * (t.Fh / t.Jh);
  const float e = std::fabs(dF) < std::fabs(jaw_units) ? jaw_units : dF;
  r.status = std::string(status_word(e, t.Fh, t.Fh + 0.115f));
  if (F < t.Fc - t.Fh) r.describe = "Slightly slimmer vertical proportion with fuller cheekbones";
  r.display = fixed(F, 2) + " (T " + pct(Tf) + " · J " + pct(J) + ")";
  r.target = fixed(t.Fc - t.Fh, 2) + "–" + fixed(t.Fc + t.Fh, 2) + " (T 82–90% · J " + fixed(t.Jc - t.Jh, 0) + "–" +
             pct(t.Jc + t.Jh) + ")";
  r.pos = aclamp((aclamp(t.Fc + e, 1.5f, 2.38f) - 1.5f) / 0.8800001f, 0.04f, 0.96f);
  r.target_lo = aclamp((t.Fc - t.Fh - 1.5f) / 0.8800001f, 0.05f, 0.95f);
  r.target_hi = aclamp((t.Fc + t.Fh - 1.5f) / 0.8800001f, 0.05f, 0.95f);
  r.overlays.push_back(measure(f.overlay_point(f.p(54)), f.overlay_point(f.p(284)), "T " + pct(Tf)));
  r.overlays.push_back(measure(f.overlay_point(f.p(454)), f.overlay_point(f.p(234)), "fWHR " + fixed(F, 2)));
  r.overlays.push_back(measure(f.overlay_point(f.p(172)), f.overlay_point(f.p(397)), "J " + pct(J)));
  return r;
}

Metric eme_angle(const FaceMeasurements& f, const LookParams& look) {
  const FaceMeasures& m = f.m;
  Metric r = start("eme_angle", {"face.mouth.height", "face.mouth.philtrum", "face.eyes.position", "face.eyes.distance",
                                 "face.nose.length"});
  const Vec2 q = midpoint(f.p(13), f.p(14));
  const float vx = f.h(q), vy = f.s;
  const float ax = f.h(f.p(468)) - vx, ay = f.corr(f.p(468), 2.629205f, 3.826335f) - vy;
  const float bx = f.h(f.p(473)) - vx, by = f.corr(f.p(473), 2.629205f, 3.826335f) - vy;
  const float cosine =
      aclamp((ax * bx + ay * by) / amax(std::hypot(ax, ay) * std::hypot(bx, by), 0.001f), -0.99f, 0.99f);
  const float EME = aclamp(std::acos(cosine) * kDeg, 34.0f, 62.0f);
  r.value = EME;
  const float m2 = ANCHORS[f.anchor].measures[2];
  const float A = aclamp(2.0f * std::atan(0.5f / (1.0f / m2 + 0.14f)) * kDeg, 46.5f, 49.5f);
  const float d = EME - A;
  const float P = m.chin_philtrum_ratio;
  const float c = (P - 2.35f) * 5.142857f;
  const float e = std::fabs(d) < std::fabs(c) ? c : d;
  float mm = 0;
  if (std::fabs(c) > 1.8f)
    mm = aclamp(-(P - 2.35f) * (P < 2.35f ? 65.0f : 52.0f), -85.0f, 85.0f);
  else if (std::fabs(d) > 1.8f)
    mm = aclamp(-5.0f * d, -20.0f, 20.0f);
  const bool mouth = std::fabs(e) > 1.8f && std::fabs(mm) > 0.5f;
  propose(r, look, "face.mouth.height", mouth, -85, 85, mm);
  propose(r, look, "face.mouth.philtrum", mouth, -85, 85, -0.9f * mm);
  if (std::fabs(e) > 1.8f) {
    const float t = d + 0.062f * mm;
    if (std::fabs(t) > 1.2f) {
      propose(r, look, "face.eyes.position", true, -25, 25, 36.0f * t);
      if (std::fabs(t) > 2.4f) propose(r, look, "face.eyes.distance", true, -25, 25, -12.0f * t);
    }
  }
  r.status = std::string(status_word(e, 1.8f, 3.8f));
  if (P < 1.9f)
    r.describe = "Slightly shorter philtrum and fuller chin height for a balanced C:P ratio";
  else if (P > 2.85f)
    r.describe = "Slightly more compact chin height relative to the philtrum";
  else if (d < -4.0f)
    r.describe = "Slightly more compact midface for a balanced eye-mouth angle";
  else if (d > 4.0f)
    r.describe = "Slightly more elongated midface for a balanced eye-mouth angle";
  r.display = fixed(EME, 1) + "° (C:P " + fixed(P, 2) + ")";
  r.target = std::to_string(round_saturated(A - 1.8f)) + "°–" + std::to_string(round_saturated(A + 1.8f)) +
             "° (C:P 2.0–2.7)";
  r.pos = gauge_pos(aclamp(A + e, A - 7.0f, A + 7.0f), A - 7.0f, A + 7.0f);
  r.target_lo = gauge_band(A - 1.8f, A - 7.0f, A + 7.0f);
  r.target_hi = gauge_band(A + 1.8f, A - 7.0f, A + 7.0f);
  const Vec2 oq = f.overlay_point(q);
  r.overlays.push_back(trace({f.overlay_point(f.p(473)), oq, f.overlay_point(f.p(468))}));
  r.overlays.push_back(measure(f.overlay_point(f.p(2)), f.overlay_point(f.p(0)), "C:P " + fixed(P, 2)));
  r.overlays.push_back(measure(f.overlay_point(f.p(17)), f.overlay_point(f.p(152))));
  r.overlays.push_back(tag(oq, {oq.x + 0.10f, oq.y + 0.04f}, "EME " + fixed(EME, 1) + "°"));
  return r;
}

Metric facial_index_tfwhr(const FaceMeasurements& f, const LookParams&) {
  Metric r = start("facial_index_tfwhr", {"face.brows.lift", "skin.retouch.sculpt", "face.jaw.lower"});
  const float tF = aclamp(f.T / f.W, 1.05f, 1.75f);
  const float FI = aclamp(100.0f * amax(f.c(152) - f.corr(f.p(168), 3.27103f, 5.23602f), 1.0f) / f.W, 68.0f, 108.0f);
  const float FH = aclamp(100.0f * f.top / f.forehead, 28.0f, 72.0f);
  r.value = tF;
  const float e = tF - 1.355f;
  r.status = std::string(status_word(e, 0.045f, 0.1f));
  if (tF > 1.4f)
    r.describe = "Slightly more compact facial length with fuller cheekbones";
  else if (tF < 1.31f)
    r.describe = "Slightly slimmer facial width for balanced oval proportions";
  r.display = fixed(tF, 2) + " · FI " + pct(FI) + " · FH " + pct(FH);
  r.target = "1.33–1.38 · FI 81–88%";
  r.pos = aclamp((tF - 1.18f) / 0.36f, 0.04f, 0.96f);
  r.target_lo = 0.41666692f;
  r.target_hi = 0.55555564f;
  r.overlays.push_back(measure(f.overlay_point(f.hairline), f.overlay_point(f.p(152)), "tFWHR " + fixed(tF, 2)));
  r.overlays.push_back(measure(f.overlay_point(f.p(454)), f.overlay_point(f.p(234)), "FI " + pct(FI)));
  return r;
}

}  // namespace

void proportion_metrics(const FaceMeasurements& f, const LookParams& look, std::vector<Metric>& out,
                        std::vector<Overlay>& thirds_overlays) {
  out.push_back(facial_thirds(f, look, thirds_overlays));
  out.push_back(lower_third_split(f, look));
  out.push_back(facial_fifths(f, look));
  out.push_back(midface_ratio(f, look));
  out.push_back(fwhr(f, look));
  out.push_back(eme_angle(f, look));
  out.push_back(facial_index_tfwhr(f, look));
}

}  // namespace vz::graph
