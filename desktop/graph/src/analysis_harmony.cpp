// The whole-face metrics: bilateral symmetry, structural harmony with the anchor and the
// soft-to-sharp dimorphism axis.
#include <array>
#include <cmath>

#include "vz/graph/analysis_metrics.h"
#include "vz/graph/anchors.h"

namespace vz::graph {
namespace {

struct AxisBand {
  float lo, hi;
  std::string_view target;
};
// The minus signs of the targets are U+2212.
constexpr std::array<AxisBand, 3> kAxisBands = {{{-35.0f, 35.0f, "\u221235 soft .. +35 sharp"},
                                                 {-55.0f, -5.0f, "\u221255 .. \u22125 soft"},
                                                 {10.0f, 60.0f, "+10 .. +60 sharp"}}};

Metric bilateral_symmetry(const FaceMeasurements& f, const LookParams& look, std::vector<Overlay>& keep) {
  Metric r = metric_record("bilateral_symmetry", "harmony", {"face.balance.symmetry"});
  const float sym = f.m.symmetry_pct, deficit = 98.5f - sym;
  propose(r, look, "face.balance.symmetry", sym < 96.5f, 0, 85, deficit * 18.0f);
  r.status = std::string(status_word(amax(98.25f - sym, 0.0f), 1.75f, 4.2f));
  r.display = fixed(sym, 1) + "%";
  r.target = "96.5% – 100%";
  if (sym < 93.0f) r.describe = "Subtly more symmetrical jaw and facial outline";
  r.value = sym;
  r.pos = aclamp((sym - 86.0f) / 14.0f, 0.04f, 0.96f);
  r.target_lo = 0.75f;
  r.target_hi = 0.95f;
  std::vector<Vec2> midline = {f.overlay_point(f.hairline)};
  for (std::size_t i : {9, 168, 4, 2}) midline.push_back(f.overlay_point(f.p(i)));
  midline.push_back(f.overlay_point(midpoint(f.p(13), f.p(14))));
  midline.push_back(f.overlay_point(f.p(152)));
  r.overlays.push_back(trace(std::move(midline)));
  r.overlays.push_back(trace(ov_points(f, {263, 33})));
  r.overlays.push_back(trace(ov_points(f, {291, 61})));
  const Vec2 root = f.overlay_point(f.p(168));
  r.overlays.push_back(tag(root, {root.x + 0.08f, root.y - 0.05f}, "SYM " + fixed(sym, 1) + "%"));
  keep = r.overlays;
  return r;
}

Metric structural_harmony(const FaceMeasurements& f) {
  Metric r = metric_record("structural_harmony", "harmony", {"face.balance.axis", "face.balance.symmetry"});
  const float fit = f.m.anchor_fit_pct;
  std::string name(ANCHORS[f.anchor].name);
  for (char& ch : name)
    if (ch == '_') ch = ' ';
  r.status = std::string(status_word(amax(97.5f - fit, 0.0f), 2.5f, 5.0f));
  r.display = fixed(fit, 1) + "% (" + name + ")";
  r.target = "95.0%+ in cluster";
  if (fit < 95.0f) r.describe = "Subtly more harmonious overall feature proportions";
  r.value = fit;
  r.pos = aclamp((fit - 84.0f) / 16.0f, 0.04f, 0.96f);
  r.target_lo = 0.6875f;
  r.target_hi = 0.95f;
  r.overlays.push_back(
      trace(ov_points(f, {61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 409, 270, 269, 267, 0, 37, 39, 40, 185}),
            true, true));
  r.overlays.push_back(trace(ov_points(f, {78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308}), false, true));
  const Vec2 tip = f.overlay_point(f.p(4));
  r.overlays.push_back(tag(tip, {tip.x - 0.18f, tip.y - 0.03f}, "HARMONY " + fixed(fit, 1) + "%"));
  return r;
}

Metric dimorphism_axis(const FaceMeasurements& f, const LookParams& look) {
  Metric r = metric_record("dimorphism_axis", "harmony",
                           {"face.balance.axis", "face.jaw.lower", "face.brows.thickness", "face.brows.lift"});
  const AxisBand band = kAxisBands[f.profile <= 2 ? f.profile : 0];
  const float axis = f.m.dimorphism;
  const float c = (band.lo + band.hi) / 2.0f, hw = (band.hi - band.lo) / 2.0f, dev = std::fabs(axis - c);
  propose(r, look, "face.balance.axis", dev > hw, -60, 60, (axis - c) * -1.1f);
  const std::string word = axis > 12.0f ? "sharp" : (axis < -12.0f ? "soft" : "balanced");
  const std::string sign = axis >= 0.0f ? "+" : "";
  r.status = std::string(status_word(dev, hw, hw + 17.0f));
  r.display = sign + fixed(axis, 0) + " (" + word + ")";
  r.target = std::string(band.target);
  r.value = axis;
  r.pos = aclamp((axis + 75.0f) / 150.0f, 0.04f, 0.96f);
  r.target_lo = aclamp((band.lo + 75.0f) / 150.0f, 0.05f, 0.95f);
  r.target_hi = aclamp((band.hi + 75.0f) / 150.0f, 0.05f, 0.95f);
  const Vec2 bL =
      f.overlay_point({(f.p(282).x + f.p(283).x + f.p(295).x) / 3.0f, (f.p(282).y + f.p(283).y + f.p(295).y) / 3.0f});
  r.overlays.push_back(tag(bL, {bL.x - 0.14f, bL.y - 0.06f}, "AXIS " + sign + fixed(axis, 0)));
  r.overlays.push_back(
      measure(f.overlay_point(f.p(0)), f.overlay_point(f.p(17)), "1:" + fixed(f.lip_low / f.lip_up, 2)));
  return r;
}

}  // namespace

void harmony_metrics(const FaceMeasurements& f, const LookParams& look, std::vector<Metric>& out,
                     std::vector<Overlay>& symmetry_overlays) {
  out.push_back(bilateral_symmetry(f, look, symmetry_overlays));
  out.push_back(structural_harmony(f));
  out.push_back(dimorphism_axis(f, look));
}

}  // namespace vz::graph
