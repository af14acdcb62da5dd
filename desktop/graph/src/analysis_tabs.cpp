// The overlay lists of the analysis panel's tabs: one summary picture per group, made of guides the
// metrics kept for it and a few of its own.
#include "vz/graph/analysis_metrics.h"

namespace vz::graph {

TabOverlays tab_overlays(const FaceMeasurements& f, RetainedGuides&& guides) {
  const FaceMeasures& m = f.m;
  const Vec2 iris_left = f.overlay_point(f.p(473)), iris_right = f.overlay_point(f.p(468));
  TabOverlays tabs;

  std::vector<Overlay> proportions = std::move(guides.thirds);
  proportions.push_back(measure(iris_left, iris_right, "fWHR " + fixed(m.width_height_ratio, 2)));
  tabs.insert_or_assign("proportions", std::move(proportions));

  std::vector<Overlay> eyes = std::move(guides.tilt);
  eyes.push_back(measure(iris_left, iris_right, "ESR " + fixed(m.eye_spacing_ratio, 2)));
  eyes.push_back(trace(ov_points(f, {263, 249, 390, 373, 374, 380, 381, 382, 362, 398, 384, 385, 386, 387, 388, 466}),
                       true, true));
  eyes.push_back(
      trace(ov_points(f, {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246}), true, true));
  tabs.insert_or_assign("eyes", std::move(eyes));

  std::vector<Overlay> contours = std::move(guides.ogee);
  contours.push_back(trace(std::move(guides.jaw_line), false, true));
  const Vec2 jaw = f.overlay_point(f.p(58));
  contours.push_back(tag(jaw, {jaw.x + 0.04f, jaw.y + 0.04f}, fixed(m.gonial_angle_deg, 0) + "° JAW"));
  tabs.insert_or_assign("contours", std::move(contours));

  std::vector<Overlay> harmony = std::move(guides.symmetry);
  const Vec2 nose = f.overlay_point(f.p(4)), lip = f.overlay_point(midpoint(f.p(14), f.p(17)));
  harmony.push_back(tag(nose, {nose.x - 0.18f, nose.y - 0.02f}, "HARMONY " + fixed(m.anchor_fit_pct, 1) + "%"));
  harmony.push_back(tag(lip, {lip.x + 0.07f, lip.y + 0.05f}, "CONTRAST " + fixed(m.facial_contrast, 1) + "%"));
  tabs.insert_or_assign("harmony", std::move(harmony));
  return tabs;
}

}  // namespace vz::graph
