#pragma once
// The analysis metrics: each compares one feature of the measured face with its target band,
// grades it, proposes slider values and draws its guides. Shared grading and text helpers too.
#include <string>
#include <string_view>
#include <vector>

#include "vz/graph/analysis_report.h"

namespace vz::graph {

// "in_range" when |e| <= first_limit, "near" when |e| <= second_limit, else "adjust".
std::string_view status_word(float e, float first_limit, float second_limit);
// Position of x on a gauge running from a to b (0.04..0.96), and a band edge on it (0.05..0.95).
float gauge_pos(float x, float a, float b);
float gauge_band(float x, float a, float b);
// Fixed decimals of the float's exact value, halves to even; with_sign adds "+" before x >= 0.
std::string fixed(float x, int decimals, bool with_sign = false);
// Inserts key's proposal into the metric's sliders when propose_slider gives one.
void propose(Metric& metric, const LookParams& look, std::string_view key, bool wanted, int32_t lo, int32_t hi,
             float amount);

Overlay trace(std::vector<Vec2> pts, bool closed = false, bool smooth = false);
Overlay measure(Vec2 a, Vec2 b, std::optional<std::string> label = std::nullopt);
Overlay tag(Vec2 point, Vec2 pos, std::string text);
// The overlay positions of previewed landmarks, in order.
std::vector<Vec2> ov_points(const FaceMeasurements& f, std::initializer_list<std::size_t> points);

// The metrics of the proportions group, in report order; thirds_overlays receives facial_thirds'
// guides for the proportions tab.
void proportion_metrics(const FaceMeasurements& f, const LookParams& look, std::vector<Metric>& out,
                        std::vector<Overlay>& thirds_overlays);

// The nose, lip and eye metrics, in report order; tilt_overlays receives canthal_tilt's guides for
// the eyes tab.
void feature_metrics(const FaceMeasurements& f, const LookParams& look, std::vector<Metric>& out,
                     std::vector<Overlay>& tilt_overlays);

// The brow, eyelid and contour metrics, in report order; ogee_overlays and jaw_line receive the
// cheekbone guides and the jaw line for the contours tab.
void brow_and_contour_metrics(const FaceMeasurements& f, const LookParams& look, std::vector<Metric>& out,
                              std::vector<Overlay>& ogee_overlays, std::vector<Vec2>& jaw_line);

// bilateral_symmetry, structural_harmony and dimorphism_axis; symmetry_overlays receives the
// symmetry guides for the harmony tab.
void harmony_metrics(const FaceMeasurements& f, const LookParams& look, std::vector<Metric>& out,
                     std::vector<Overlay>& symmetry_overlays);

// facial_contrast, periorbital_skin_and_lines, lighting_balance and teeth_whiteness, which sample
// the picture of `in` again.
void skin_metrics(const FaceMeasurements& f, const FaceAnalysisInput& in, const LookParams& look,
                  std::vector<Metric>& out);

// The profile's canthal tilt centre and half band (degrees) and palpebral target offset.
struct EyeTargets {
  float tilt_centre, tilt_half_band, palpebral_offset;
};
EyeTargets eye_targets(uint8_t profile);

// A metric record with its id, group and controls.
Metric metric_record(std::string_view id, std::string_view group, std::initializer_list<std::string_view> controls);

// Guides that metrics hand on to the tab overlays.
struct RetainedGuides {
  std::vector<Overlay> thirds;    // facial_thirds
  std::vector<Overlay> tilt;      // canthal_tilt
  std::vector<Overlay> ogee;      // ogee_cheekbone
  std::vector<Vec2> jaw_line;     // jaw_gonial
  std::vector<Overlay> symmetry;  // bilateral_symmetry
};

// The tab overlay lists, built from the guides the metrics kept (taken over) and the measures.
TabOverlays tab_overlays(const FaceMeasurements& f, RetainedGuides&& guides);

// Every metric of the report, in report order.
std::vector<Metric> analysis_metrics(const FaceMeasurements& f, const LookParams& look, RetainedGuides& guides);

}  // namespace vz::graph
