// The brow, eyelid and contour metrics: scleral show with brow clearance, brow arch, eyelid and
// brow harmony, the ogee curve of the cheekbone, the gonial angle and the frontal jaw.
#include <array>
#include <cmath>

#include "vz/graph/analysis_metrics.h"
#include "vz/graph/anchors.h"

namespace vz::graph {
namespace {

constexpr float kDeg = 57.29578f;

struct BrowTargets {
  float clearance, clearance_tol, angle, angle_tol, arch, arch_tol;
};
constexpr std::array<BrowTargets, 3> kBrowTargets = {{{1.2f, 0.26f, 4.5f, 3.0f, 15.0f, 4.5f},
                                                      {1.38f, 0.22f, 6.5f, 2.5f, 17.5f, 4.5f},
                                                      {1.02f, 0.22f, 2.5f, 2.5f, 12.0f, 4.0f}}};

struct JawTargets {
  float gonial, gonial_tol, taper, width_height, width_height_tol;
};
constexpr std::array<JawTargets, 3> kJawTargets = {
    {{122.0f, 4.0f, 1.28f, 1.62f, 0.10f}, {124.5f, 4.5f, 1.33f, 1.55f, 0.11f}, {118.5f, 4.5f, 1.2f, 1.72f, 0.12f}}};
JawTargets jaw_targets(uint8_t profile) { return kJawTargets[profile <= 2 ? profile : 0]; }

BrowTargets brow_targets(uint8_t profile) { return kBrowTargets[profile <= 2 ? profile : 0]; }
Vec2 third(Vec2 a, Vec2 b, Vec2 c) { return {(a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f}; }
std::string sign_of(float x) { return x >= 0.0f ? "+" : ""; }

Metric scleral_and_brow(const FaceMeasurements& f, const LookParams& look) {
  const BrowTargets t = brow_targets(f.profile);
  Metric r = metric_record("scleral_and_brow", "eyes",
                           {"face.eyes.under", "face.eyes.pupils", "face.brows.lift", "face.eyes.width",
                            "face.eyes.clarity", "skin.eyes.whiten"});
  const float show = f.m.scleral_show_pct, brow = f.m.brow_clearance, T = t.clearance, tol = t.clearance_tol;
  const float a1 = amax(-9.5f * show, -75.0f);
  const float bA = show > 1.8f ? brow * (1.0f - 0.0055f * a1) : brow;
  propose(r, look, "face.eyes.under", show > 1.8f, -75, 0, a1);
  propose(r, look, "face.eyes.pupils", show > 1.8f, 0, 80, 16.0f * show);
  propose(r, look, "face.brows.lift", std::fabs(brow - T) > tol || (std::fabs(bA - T) > tol && show > 1.8f), -95, 95,
          (T - bA) * 165.0f);
  const float e = tol * show / 1.8f;
  const float dev = amax(e, std::fabs(brow - T));
  r.status = std::string(status_word(dev, tol, tol + 0.23f));
  r.display = fixed(show, 1) + "% show · " + fixed(brow, 2) + "× brow";
  r.target = "0.0% show · " + fixed(T, 2) + "× brow";
  if (brow < T - 0.35f) r.describe = "Cleaner upper-eyelid fold with less hooding";
  r.value = show;
  const float X = e > std::fabs(brow - T) ? aclamp(T - e, 0.45f, 2.05f) : brow;
  r.pos = aclamp((X - 0.45f) / 1.6f, 0.04f, 0.96f);
  r.target_lo = aclamp((T - tol - 0.45f) / 1.6f, 0.05f, 0.95f);
  r.target_hi = aclamp((T + tol - 0.45f) / 1.6f, 0.05f, 0.95f);
  r.overlays.push_back(trace(ov_points(f, {276, 283, 282, 295, 285}), false, true));
  r.overlays.push_back(trace(ov_points(f, {46, 53, 52, 65, 55}), false, true));
  const Vec2 bR = third(f.p(52), f.p(53), f.p(65)), bL = third(f.p(282), f.p(283), f.p(295));
  r.overlays.push_back(measure(f.overlay_point(bL), f.overlay_point(f.p(386)), fixed(brow, 2) + "×"));
  r.overlays.push_back(measure(f.overlay_point(bR), f.overlay_point(f.p(159))));
  return r;
}

Metric brow_arch(const FaceMeasurements& f, const LookParams& look, float& angle_out) {
  const BrowTargets t = brow_targets(f.profile);
  Metric r = metric_record("brow_arch", "eyes",
                           {"face.brows.height", "face.brows.angle", "face.brows.lift", "face.brows.inner",
                            "face.brows.spacing", "face.brows.thickness"});
  const Vec2 P1 = midpoint(f.p(55), f.p(107)), P2 = midpoint(f.p(63), f.p(105));
  const Vec2 P3 = midpoint(f.p(285), f.p(336)), P4 = midpoint(f.p(293), f.p(334));
  const float angle_R = std::atan2(f.v(P1) - f.v(P2), amax(std::fabs(f.h(P1) - f.h(P2)), 0.001f)) * kDeg;
  const float angle_L = std::atan2(f.v(P3) - f.v(P4), amax(std::fabs(f.h(P4) - f.h(P3)), 0.001f)) * kDeg;
  const float angle = aclamp((angle_R + angle_L) / 2.0f, -6.0f, 18.0f);
  angle_out = angle;
  auto side_arch = [&](std::size_t inner, std::size_t outer, std::size_t peak) {
    const float span = amax(std::fabs(f.h(f.p(inner)) - f.h(f.p(outer))), 1.0f);
    const float tt = amin(std::fabs(f.h(f.p(peak)) - f.h(f.p(inner))) / span, 1.0f);
    const float base = f.v(f.p(inner)) + (f.v(f.p(outer)) - f.v(f.p(inner))) * tt;
    return (base - f.v(f.p(peak))) / span;
  };
  // Right: span from 55 to 70, peak 105 measured from 55; left: 285 to 300, peak 334 from 285.
  const float aR = side_arch(55, 70, 105), aL = side_arch(285, 300, 334);
  const float arch = aclamp(100.0f * (aR + aL) / 2.0f, 0.0f, 35.0f);
  const float A = t.angle, atol = t.angle_tol, R = t.arch, rtol = t.arch_tol;
  const bool arch_off = std::fabs(arch - R) > rtol;
  const float pred = arch_off ? 0.055f * aclamp((R - arch) * 11.5f, -85.0f, 85.0f) : 0.0f;
  propose(r, look, "face.brows.height", arch_off, -85, 85, (R - arch) * 11.5f);
  propose(r, look, "face.brows.angle", std::fabs(angle - A) > atol || (std::fabs(A - angle - pred) > atol && arch_off),
          -85, 85, (A - angle - pred) * 14.0f);
  const float s = (atol / rtol) * (arch - R);
  const float dev = std::fabs(angle - A) < std::fabs(s) ? s : angle - A;
  r.status = std::string(status_word(dev, atol, atol + 2.5f));
  r.display = sign_of(angle) + fixed(angle, 1) + "° · " + fixed(arch, 0) + "% arch";
  r.target = fixed(A - atol, 0, true) + "° to " + fixed(A + atol, 0, true) + "° · " + fixed(R - rtol, 0) + "–" +
             fixed(R + rtol, 0) + "% arch";
  r.value = angle;
  r.pos = aclamp((A + dev + 5.0f) / 21.0f, 0.04f, 0.96f);
  r.target_lo = aclamp((A - atol + 5.0f) / 21.0f, 0.05f, 0.95f);
  r.target_hi = aclamp((A + atol + 5.0f) / 21.0f, 0.05f, 0.95f);
  r.overlays.push_back(trace(ov_points(f, {300, 293, 334, 296, 336}), false, true));
  r.overlays.push_back(trace(ov_points(f, {70, 63, 105, 66, 107}), false, true));
  const Vec2 peak = f.overlay_point(f.p(334));
  r.overlays.push_back(tag(peak, {peak.x - 0.10f, peak.y - 0.06f}, "ARCH " + sign_of(angle) + fixed(angle, 1) + "°"));
  return r;
}

Metric eyelid_and_brow_harmony(const FaceMeasurements& f, const LookParams& look, float angle) {
  Metric r =
      metric_record("eyelid_and_brow_harmony", "eyes",
                    {"face.eyes.width", "face.eyes.tail", "face.brows.angle", "face.brows.outer", "face.eyes.tilt",
                     "face.brows.height", "face.brows.spacing", "face.brows.inner", "face.brows.thickness"});
  auto curvature = [&](std::size_t c1, std::size_t c2, std::size_t apex) {
    const Vec2 C1 = f.p(c1), C2 = f.p(c2);
    const float chord = amax(std::hypot(f.h(C1) - f.h(C2), f.v(C1) - f.v(C2)), 1.0f);
    const float rise = amax((f.v(C1) + f.v(C2)) / 2.0f - f.v(f.p(apex)), 0.0f);
    return aclamp(2.75f * rise / chord, 0.18f, 0.55f);
  };
  const float k = (curvature(33, 133, 159) + curvature(263, 362, 386)) / 2.0f;
  const float tilt = f.m.canthal_tilt_deg;
  const float delta = std::fabs(angle - tilt);
  const float s = angle > tilt ? 1.0f : -1.0f;
  const float brow_pct = aclamp(100.0f * std::fabs(f.h(f.p(300)) - f.h(f.p(70))) / f.W, 55.0f, 92.0f);
  const float k0 = ANCHORS[f.anchor].measures[7];
  const float d = k - k0, b = brow_pct - 74.0f;
  const bool turned = delta > 3.0f;
  const float pk = turned ? 0.0032f * aclamp(s * (delta - 1.5f) * 8.0f, -50.0f, 50.0f) : 0.0f;
  propose(r, look, "face.eyes.tail", turned, -50, 50, s * (delta - 1.5f) * 8.0f);
  propose(r, look, "face.brows.angle", turned, -65, 65, s * (delta - 1.5f) * -12.0f);
  propose(r, look, "face.eyes.width", std::fabs(d) > 0.07f || (std::fabs(d - pk) > 0.065f && turned), -85, 85,
          (d - pk) * -520.0f);
  propose(r, look, "face.brows.outer", std::fabs(b) > 5.0f, -70, 70, b * -6.5f);
  const float e1 = 0.07f * delta / 3.0f, e2 = 0.07f * b / 5.0f;
  float dev = d;
  if (std::fabs(d) < std::fabs(e2) || std::fabs(d) < e1) dev = e1 < std::fabs(e2) ? e2 : -e1;
  r.status = std::string(status_word(dev, 0.07f, 0.13f));
  r.display = "k " + fixed(k, 2) + " · Δ" + fixed(delta, 1) + "° CT/ET · " + fixed(brow_pct, 0) + "% brow";
  r.target = "k " + fixed(k0 - 0.07f, 2) + "–" + fixed(k0 + 0.07f, 2) + " · Δ0–3° · 69–79%";
  if (k < k0 - 0.09f) r.describe = "More open upper eyelid curvature with less lid hooding";
  r.value = k;
  const float X = aclamp(k0 + dev, 0.18f, 0.52f);
  r.pos = aclamp((X - 0.18f) / 0.34f, 0.04f, 0.96f);
  r.target_lo = aclamp((k0 - 0.07f - 0.18f) / 0.34f, 0.05f, 0.95f);
  r.target_hi = aclamp((k0 + 0.07f - 0.18f) / 0.34f, 0.05f, 0.95f);
  r.overlays.push_back(
      measure(f.overlay_point(f.p(300)), f.overlay_point(f.p(70)), "BROW " + fixed(brow_pct, 0) + "%"));
  const Vec2 lid = f.overlay_point(f.p(386));
  r.overlays.push_back(tag(lid, {lid.x - 0.12f, lid.y - 0.05f}, "LID k=" + fixed(k, 2) + " Δ" + fixed(delta, 1) + "°"));
  return r;
}

Metric ogee_cheekbone(const FaceMeasurements& f, const LookParams& look, std::vector<Overlay>& keep) {
  Metric r = metric_record("ogee_cheekbone", "contours",
                           {"skin.retouch.sculpt", "skin.retouch.fixshadow", "makeup.contour.shade",
                            "makeup.contour.highlight", "face.balance.axis"});
  const float relief = f.m.cheekbone_contrast, set = f.m.cheek_apex_drop;
  propose(r, look, "skin.retouch.sculpt", relief < 5.5f, 0, 80, (7.25f - relief) * 8.33f);
  propose(r, look, "skin.retouch.fixshadow", relief > 9.0f, 0, 85, (relief - 7.25f) * 12.5f);
  r.status = std::string(status_word(relief - 7.25f, 1.75f, 3.5f));
  r.display = fixed(relief, 1) + "% relief (" + fixed(set, 2, true) + "× set)";
  r.target = "5.5–9.0% relief";
  if (set < -0.15f) r.describe = "Higher, more defined cheekbones";
  r.value = relief;
  r.pos = aclamp((relief - 1.5f) / 11.5f, 0.04f, 0.96f);
  r.target_lo = 0.3478261f;
  r.target_hi = 0.6521739f;
  r.overlays.push_back(trace(ov_points(f, {263, 291})));
  r.overlays.push_back(trace(ov_points(f, {358, 454})));
  r.overlays.push_back(trace(ov_points(f, {389, 346, 411, 397}), false, true));
  r.overlays.push_back(trace(ov_points(f, {33, 61})));
  r.overlays.push_back(trace(ov_points(f, {129, 234})));
  r.overlays.push_back(trace(ov_points(f, {162, 117, 187, 172}), false, true));
  const Vec2 left = f.overlay_point(f.p(346)), right = f.overlay_point(f.p(117));
  r.overlays.push_back(tag(left, {left.x - 0.13f, left.y - 0.04f}, "OGEE " + fixed(relief, 1) + "%"));
  r.overlays.push_back(tag(right, {right.x + 0.04f, right.y - 0.04f}, fixed(set, 2, true) + "× SET"));
  keep = r.overlays;
  return r;
}

Metric jaw_gonial(const FaceMeasurements& f, const LookParams& look, std::vector<Vec2>& jaw_line) {
  const JawTargets t = jaw_targets(f.profile);
  Metric r = metric_record("jaw_gonial", "contours", {"face.jaw.lower", "face.balance.axis", "skin.retouch.sculpt"});
  const float g = f.m.gonial_angle_deg, taper = f.m.width_jaw_ratio, G = t.gonial, gtol = t.gonial_tol;
  propose(r, look, "face.jaw.lower", std::fabs(g - G) > gtol, -85, 85, (g - G) * 6.0f);
  r.status = std::string(status_word(g - G, gtol, gtol + 4.0f));
  r.display = fixed(g, 0) + "° (" + fixed(taper, 2) + " : 1 taper)";
  r.target = fixed(G - gtol, 0) + "°–" + fixed(G + gtol, 0) + "° (" + fixed(t.taper, 2) + " : 1)";
  if (std::fabs(g - G) > gtol + 2.5f) r.describe = "Cleaner, more defined jawline angle";
  r.value = g;
  r.pos = aclamp((g - 106.0f) / 32.0f, 0.04f, 0.96f);
  r.target_lo = aclamp((G - gtol - 106.0f) / 32.0f, 0.05f, 0.95f);
  r.target_hi = aclamp((G + gtol - 106.0f) / 32.0f, 0.05f, 0.95f);
  jaw_line = ov_points(
      f, {454, 323, 361, 288, 397, 365, 379, 378, 400, 377, 152, 148, 176, 149, 150, 136, 172, 58, 132, 93, 234});
  r.overlays.push_back(trace(jaw_line, false, true));
  r.overlays.push_back(measure(f.overlay_point(f.p(454)), f.overlay_point(f.p(234))));
  r.overlays.push_back(
      measure(f.overlay_point(f.p(397)), f.overlay_point(f.p(172)), "TAPER " + fixed(taper, 2) + ":1"));
  const Vec2 angle = f.overlay_point(f.p(288));
  r.overlays.push_back(tag(angle, {angle.x - 0.12f, angle.y + 0.04f}, "GONIAL " + fixed(g, 0) + "°"));
  return r;
}

Metric jaw_frontal_and_neck(const FaceMeasurements& f, const LookParams& look) {
  const JawTargets t = jaw_targets(f.profile);
  Metric r = metric_record("jaw_frontal_and_neck", "contours", {"face.jaw.lower", "skin.retouch.sculpt"});
  const Vec2 chin = f.p(152);
  const float ax = f.h(f.p(172)) - f.h(chin), ay = f.v(f.p(172)) - f.v(chin);
  const float bx = f.h(f.p(397)) - f.h(chin), by = f.v(f.p(397)) - f.v(chin);
  const float cosine =
      aclamp((ax * bx + ay * by) / amax(std::hypot(ax, ay) * std::hypot(bx, by), 0.001f), -0.99f, 0.99f);
  const float JFA = aclamp(0.78f * std::acos(cosine) * kDeg, 72.0f, 112.0f);
  const float JWHR = aclamp(f.jaw / f.low, 1.2f, 2.3f);
  const float dBB = std::fabs(f.m.forehead_width_pct - f.m.jaw_width_pct);
  const float JT = t.width_height, jtol = t.width_height_tol;
  propose(r, look, "face.jaw.lower", std::fabs(JT - JWHR) > jtol, -90, 90, (JT - JWHR) * 280.0f);
  r.status = std::string(status_word(JWHR - JT, jtol, jtol + 0.1f));
  r.display = "JWHR " + fixed(JWHR, 2) + " · JFA " + fixed(JFA, 0) + "° · Δ" + fixed(dBB, 0) + "% B/B";
  r.target = fixed(JT - jtol, 2) + "–" + fixed(JT + jtol, 2) + " · JFA 85°–95°";
  if (JWHR < JT - jtol - 0.04f)
    r.describe = "Slightly stronger, better-proportioned jawline width";
  else if (JWHR > JT + jtol + 0.06f)
    r.describe = "Slightly slimmer, more tapered lower jaw";
  r.value = JWHR;
  r.pos = aclamp((JWHR - 1.25f) / 0.8f, 0.04f, 0.96f);
  r.target_lo = aclamp((JT - jtol - 1.25f) / 0.8f, 0.05f, 0.95f);
  r.target_hi = aclamp((JT + jtol - 1.25f) / 0.8f, 0.05f, 0.95f);
  r.overlays.push_back(
      trace(ov_points(f, {288, 397, 365, 379, 378, 400, 377, 152, 148, 176, 149, 150, 136, 172, 58}), false, true));
  r.overlays.push_back(measure(f.overlay_point(f.p(397)), f.overlay_point(f.p(172)), "JWHR " + fixed(JWHR, 2)));
  const Vec2 oc = f.overlay_point(chin);
  r.overlays.push_back(tag(oc, {oc.x + 0.11f, oc.y + 0.02f}, "JFA " + fixed(JFA, 0) + "°"));
  return r;
}

}  // namespace

void brow_and_contour_metrics(const FaceMeasurements& f, const LookParams& look, std::vector<Metric>& out,
                              std::vector<Overlay>& ogee_overlays, std::vector<Vec2>& jaw_line) {
  float angle = 0;
  out.push_back(scleral_and_brow(f, look));
  out.push_back(brow_arch(f, look, angle));
  out.push_back(eyelid_and_brow_harmony(f, look, angle));
  out.push_back(ogee_cheekbone(f, look, ogee_overlays));
  out.push_back(jaw_gonial(f, look, jaw_line));
  out.push_back(jaw_frontal_and_neck(f, look));
}

}  // namespace vz::graph
