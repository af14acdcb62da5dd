// The nose, lip and eye metrics: nasal proportions, lip vermilion, lip fullness and smile, canthal
// tilt, eye spacing and palpebral ratio.
#include <array>
#include <cmath>

#include "vz/graph/analysis_metrics.h"
#include "vz/graph/anchors.h"

namespace vz::graph {
namespace {

constexpr float kDeg = 57.29578f;

constexpr std::array<EyeTargets, 3> kEyeTargets = {{{3.75f, 2.75f, 0.0f}, {5.0f, 2.5f, -0.12f}, {2.25f, 2.25f, 0.15f}}};

std::string pct(float x) { return fixed(x, 0) + "%"; }
float dist(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

template <std::size_t N>
std::vector<Vec2> ring(const FaceMeasurements& f, const std::array<uint16_t, N>& points) {
  std::vector<Vec2> out;
  out.reserve(N);
  for (uint16_t i : points) out.push_back(f.overlay_point(f.p(i)));
  return out;
}

void band(Metric& r, float lo, float hi, float a, float b) {
  r.target_lo = gauge_band(lo, a, b);
  r.target_hi = gauge_band(hi, a, b);
}

Metric nasal_proportions(const FaceMeasurements& f, const LookParams& look) {
  const auto& m = ANCHORS[f.anchor].measures;
  Metric r = metric_record("nasal_proportions", "proportions",
                           {"face.nose.width", "face.nose.bridge", "face.nose.root", "face.nose.nostrils",
                            "face.nose.tip", "face.nose.length", "face.nose.size"});
  const float A = f.m.alar_ratio, dA = A - m[0];
  r.value = A;
  const float bridge = amax(dist(f.p(193), f.p(417)), 1.0f);
  const float br = aclamp(100.0f * bridge / f.nw, 28.0f, 68.0f);
  const float zygo = aclamp(100.0f * f.nw / f.W, 16.0f, 38.0f);
  const bool off = std::fabs(dA) > 0.07f;
  propose(r, look, "face.nose.nostrils", off, -80, 80, -175.0f * dA);
  propose(r, look, "face.nose.width", off, -80, 80, -150.0f * dA);
  const float D = off ? amax(f.ic * m[0], 1.0f) : f.nw;
  const float brr = aclamp(100.0f * bridge / D, 28.0f, 68.0f);
  propose(r, look, "face.nose.root", std::fabs(brr - 47.0f) > 5.0f, -75, 75, -4.5f * (brr - 47.0f));
  propose(r, look, "face.nose.bridge", std::fabs(brr - 47.0f) > 5.0f, -75, 75, -3.0f * (brr - 47.0f));
  const float bridge_term = 0.014f * (br - 47.0f);
  const float e = std::fabs(dA) < std::fabs(bridge_term) ? bridge_term : dA;
  r.status = std::string(status_word(e, 0.07f, 0.14f));
  if (dA > 0.18f) r.describe = "Slightly more refined nasal bridge and alar base";
  r.display = fixed(A, 2) + "× IC · " + pct(zygo) + " zygo · " + pct(br) + " br";
  r.target = fixed(m[0], 2) + "× IC · " + fixed(m[9] - 1.5f, 0) + "–" + pct(m[9] + 1.5f) + " zygo";
  const float lo = m[0] - 0.25f, hi = m[0] + 0.25f;
  r.pos = gauge_pos(aclamp(m[0] + e, lo, hi), lo, hi);
  band(r, m[0] - 0.07f, m[0] + 0.07f, lo, hi);
  r.overlays.push_back(trace(ring(f, std::array<uint16_t, 5>{168, 6, 197, 195, 4}), false, true));
  r.overlays.push_back(measure(f.overlay_point(f.p(129)), f.overlay_point(f.p(358)),
                               "ALAR " + fixed(A, 2) + "× · " + fixed(zygo, 0) + "%Z"));
  r.overlays.push_back(measure(f.overlay_point(f.p(193)), f.overlay_point(f.p(417))));
  return r;
}

Metric lip_vermilion(const FaceMeasurements& f, const LookParams& look) {
  const auto& m = ANCHORS[f.anchor].measures;
  Metric r = metric_record("lip_vermilion", "proportions",
                           {"face.mouth.fullness", "face.mouth.upper", "face.mouth.lower", "face.mouth.bow",
                            "face.mouth.size", "face.mouth.width"});
  const float L = f.lip_low / f.lip_up;
  const float mw = amax(dist(f.p(61), f.p(291)), 1.0f);
  const float M = aclamp(mw / f.nw, 1.0f, 2.2f);
  r.value = L;
  const float dL = L - m[3];
  const float log_term = 105.0f * std::log(amax(L / amax(m[3], 0.5f), 0.25f));
  propose(r, look, "face.mouth.upper", std::fabs(dL) > 0.15f, -75, 75, log_term);
  propose(r, look, "face.mouth.lower", std::fabs(dL) > 0.15f, -75, 75, -log_term);
  const float dM = M - m[4];
  propose(r, look, "face.mouth.width", std::fabs(dM) > 0.15f, -85, 85, -260.0f * dM);
  propose(r, look, "face.mouth.size", std::fabs(dM) > 0.15f, -85, 85, -220.0f * dM);
  const float e = std::fabs(dL) < std::fabs(dM) ? dM : dL;
  r.status = std::string(status_word(e, 0.15f, 0.32f));
  r.display = "1 : " + fixed(L, 2) + " · " + fixed(M, 2) + "× width";
  r.target = "1 : " + fixed(m[3] - 0.15f, 2) + "–" + fixed(m[3] + 0.15f, 2) + " · " + fixed(m[4], 2) + "×";
  const float lo = m[3] - 0.55f, hi = m[3] + 0.65f;
  r.pos = gauge_pos(aclamp(m[3] + e, lo, hi), lo, hi);
  band(r, m[3] - 0.15f, m[3] + 0.15f, lo, hi);
  r.overlays.push_back(trace(ring(f, kOuterLipRing), true, true));
  r.overlays.push_back(measure(f.overlay_point(f.p(291)), f.overlay_point(f.p(61)), fixed(M, 2) + "×"));
  r.overlays.push_back(measure(f.overlay_point(f.p(0)), f.overlay_point(f.p(17)), "1:" + fixed(L, 2)));
  return r;
}

Metric lip_fullness_and_smile(const FaceMeasurements& f, const LookParams& look) {
  const auto& m = ANCHORS[f.anchor].measures;
  Metric r = metric_record("lip_fullness_and_smile", "proportions",
                           {"face.mouth.fullness", "face.mouth.corners", "face.mouth.width", "face.mouth.size",
                            "face.mouth.upper", "face.mouth.lower", "face.jaw.lower"});
  const float mw = amax(dist(f.p(61), f.p(291)), 1.0f);
  const Vec2 q = midpoint(f.p(13), f.p(14));
  const float WH = aclamp(mw / amax(f.lip_up + f.lip_low, 1.0f), 1.8f, 5.5f);
  const float J = aclamp(100.0f * mw / f.jaw, 30.0f, 62.0f);
  const float S = aclamp(std::atan2(f.v(q) - (f.v(f.p(61)) + f.v(f.p(291))) / 2.0f, mw / 2.0f) * kDeg, -12.0f, 12.0f);
  r.value = WH;
  const float d = WH - m[5];
  propose(r, look, "face.mouth.fullness", std::fabs(d) > 0.25f, -75, 75, 70.0f * d);
  propose(r, look, "face.mouth.corners", S < -2.0f, 0, 80, -14.0f * S);
  const float c = S < -2.0f ? -0.125f * S : 0.0f;
  const float e = std::fabs(d) < c ? c : d;
  r.status = std::string(status_word(e, 0.25f, 0.65f));
  if (WH > m[5] + 0.65f) r.describe = "Slightly fuller, more balanced lip vermilion";
  r.display = fixed(WH, 2) + " W:H · " + pct(J) + " jaw · " + fixed(S, 1, true) + "°";
  r.target = fixed(m[5] - 0.25f, 1) + "–" + fixed(m[5] + 0.25f, 1) + " W:H · 40–47% jaw";
  const float lo = amax(m[5] - 1.05f, 1.5f), hi = amin(m[5] + 1.25f, 5.2f);
  r.pos = gauge_pos(aclamp(m[5] + e, lo, hi), lo, hi);
  band(r, m[5] - 0.25f, m[5] + 0.25f, lo, hi);
  const Vec2 oq = f.overlay_point(q);
  r.overlays.push_back(measure(f.overlay_point(f.p(291)), f.overlay_point(f.p(61)), pct(J) + " JAW"));
  r.overlays.push_back(tag(oq, {oq.x - 0.14f, oq.y + 0.04f}, "LIP " + fixed(WH, 2) + " W:H"));
  return r;
}

Metric canthal_tilt(const FaceMeasurements& f, const LookParams& look, std::vector<Overlay>& keep) {
  const EyeTargets t = eye_targets(f.profile);
  Metric r =
      metric_record("canthal_tilt", "eyes", {"face.eyes.tilt", "face.eyes.tail", "face.eyes.outer", "face.eyes.inner"});
  const float T = f.m.canthal_tilt_deg, C = t.tilt_centre, H = t.tilt_half_band, d = T - C;
  r.value = T;
  propose(r, look, "face.eyes.tilt", std::fabs(d) > H, -95, 95, 14.5f * (C - T));
  r.status = std::string(status_word(d, H, H + 1.75f));
  const std::string sign = T >= 0.0f ? "+" : "";
  r.display = sign + fixed(T, 1) + "°";
  r.target = fixed(C - H, 1, true) + "° to " + fixed(C + H, 1, true) + "°";
  r.pos = gauge_pos(T, -2.5f, 12.5f);
  band(r, C - H, C + H, -2.5f, 12.5f);
  const Vec2 outer = f.overlay_point(f.p(263));
  r.overlays.push_back(trace({f.overlay_point(f.p(362)), outer}));
  r.overlays.push_back(trace({f.overlay_point(f.p(133)), f.overlay_point(f.p(33))}));
  r.overlays.push_back(tag(outer, {outer.x - 0.11f, outer.y - 0.06f}, "TILT " + sign + fixed(T, 1) + "°"));
  keep = r.overlays;
  return r;
}

Metric eye_spacing_esr(const FaceMeasurements& f, const LookParams& look) {
  const auto& m = ANCHORS[f.anchor].measures;
  Metric r = metric_record("eye_spacing_esr", "eyes",
                           {"face.eyes.distance", "face.eyes.length", "face.eyes.inner", "face.eyes.outer"});
  const float R = f.m.eye_spacing_ratio, d = R - m[1];
  r.value = R;
  propose(r, look, "face.eyes.distance", std::fabs(d) > 0.015f, -85, 85, 1400.0f * (m[1] - R));
  r.status = std::string(status_word(d, 0.015f, 0.028f));
  r.display = fixed(R, 3) + " (IC " + fixed(f.m.intercanthal_ratio, 2) + "×)";
  r.target = fixed(m[1], 3) + " (IC 1.00×)";
  r.pos = gauge_pos(R, m[1] - 0.055f, m[1] + 0.055f);
  band(r, m[1] - 0.015f, m[1] + 0.015f, m[1] - 0.055f, m[1] + 0.055f);
  r.overlays.push_back(measure(f.overlay_point(f.p(473)), f.overlay_point(f.p(468)), "ESR " + fixed(R, 2)));
  r.overlays.push_back(measure(f.overlay_point(f.p(362)), f.overlay_point(f.p(133))));
  return r;
}

Metric palpebral_ratio(const FaceMeasurements& f, const LookParams& look) {
  Metric r = metric_record("palpebral_ratio", "eyes",
                           {"face.eyes.width", "face.eyes.length", "face.eyes.size", "face.eyes.under"});
  const float P = f.m.palpebral_ratio;
  const float Pt = ANCHORS[f.anchor].measures[6] + eye_targets(f.profile).palpebral_offset;
  const float d = P - Pt;
  r.value = P;
  propose(r, look, "face.eyes.width", std::fabs(d) > 0.22f, -85, 85, 100.0f * d);
  propose(r, look, "face.eyes.length", std::fabs(d) > 0.22f, -85, 85, 65.0f * (Pt - P));
  r.status = std::string(status_word(d, 0.22f, 0.42000002f));
  if (P > Pt + 0.45f) r.describe = "Slightly more open, less hooded upper eyelids";
  r.display = fixed(P, 2) + " : 1";
  r.target = fixed(Pt - 0.22f, 2) + " – " + fixed(Pt + 0.22f, 2) + " : 1";
  r.pos = aclamp((P - 2.2f) / 1.9999998f, 0.04f, 0.96f);
  r.target_lo = aclamp((Pt - 0.22f - 2.2f) / 1.9999998f, 0.05f, 0.95f);
  r.target_hi = aclamp((Pt + 0.22f - 2.2f) / 1.9999998f, 0.05f, 0.95f);
  r.overlays.push_back(trace(ring(f, kEyeRingB), true, true));
  r.overlays.push_back(trace(ring(f, kEyeRingA), true, true));
  const Vec2 lid = f.overlay_point(f.p(386));
  r.overlays.push_back(tag(lid, {lid.x - 0.09f, lid.y - 0.08f}, "PFL/PFH " + fixed(P, 2)));
  return r;
}

}  // namespace

EyeTargets eye_targets(uint8_t profile) { return kEyeTargets[profile <= 2 ? profile : 0]; }

void feature_metrics(const FaceMeasurements& f, const LookParams& look, std::vector<Metric>& out,
                     std::vector<Overlay>& tilt_overlays) {
  out.push_back(nasal_proportions(f, look));
  out.push_back(lip_vermilion(f, look));
  out.push_back(lip_fullness_and_smile(f, look));
  out.push_back(canthal_tilt(f, look, tilt_overlays));
  out.push_back(eye_spacing_esr(f, look));
  out.push_back(palpebral_ratio(f, look));
}

}  // namespace vz::graph
