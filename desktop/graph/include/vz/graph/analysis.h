#pragma once
// Face analysis of one still: the measures every metric reads (pose, view, anchor, hairline, thirds,
// widths, colours) and the colour sample they are taken with.
//
// min/max here ignore a NaN operand and clamp is max(lo) then min(hi): a NaN measure falls to the
// lower bound of a clamp instead of passing through, which the gauges rely on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vz/graph/color.h"
#include "vz/graph/face.h"
#include "vz/graph/look.h"

namespace vz::graph {

inline float amax(float a, float b) { return std::fmax(a, b); }
inline float amin(float a, float b) { return std::fmin(a, b); }
inline float aclamp(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }
inline Vec2 midpoint(Vec2 a, Vec2 b) { return {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f}; }

// Oklab (L, a, b) of a picture without pixels under the sample.
inline constexpr Vec3 kNoPixelColour = {0.68f, 0.03f, 0.05f};

// Mean colour, in Oklab over linear sRGB, of a subsampled disc of the RGBA picture.
Vec3 sample_skin(std::span<const uint8_t> picture, uint32_t width, uint32_t height, Vec2 centre, float radius);

// A look value as a whole number: integers as they are, other numbers rounded half away from zero,
// saturated to 32 bits; missing keys, texts and NaN read 0.
int32_t look_number(const LookParams& look, std::string_view key);
// The same with negatives counted as 0.
int32_t look_count(const LookParams& look, std::string_view key);
// x rounded half away from zero, saturated to 32 bits; NaN gives 0.
int32_t round_saturated(float x);

struct FaceMeasures {
  float upper_third_pct = 0, middle_third_pct = 0, lower_third_pct = 0;
  float lip_split_pct = 0, lower_third_ratio = 0, chin_philtrum_ratio = 0;
  float anchor_intercanthal_pct = 0, eye_width_pct = 0, anchor_outer_fifth_pct = 0;
  float width_height_ratio = 0, eye_mouth_ratio = 0, jaw_width_pct = 0, forehead_width_pct = 0;
  float canthal_tilt_deg = 0, eye_spacing_ratio = 0, palpebral_ratio = 0, intercanthal_ratio = 0;
  float alar_ratio = 0, scleral_show_pct = 0, brow_clearance = 0, cheek_apex_drop = 0;
  float cheekbone_contrast = 0, gonial_angle_deg = 0, width_jaw_ratio = 0, symmetry_pct = 0;
  float anchor_fit_pct = 0, dimorphism = 0, skin_evenness_pct = 0;
  Vec3 upper_lip_colour, lower_lip_colour;
  float facial_contrast = 0;
};

struct HeadPose {
  float roll = 0, roll_sin = 0, roll_cos = 1, roll_deg = 0, yaw_deg = 0;
  double ax = 0, ay = 0, az = 0, a0 = 0, bx = 0, by = 0, bz = 0, b0 = 0;
  float P = 0, Q = 0, S = 0;
  float pitch = 0, pitch_deg = 0, pc = 0, pc_sin = 0, pc_cos = 1;
  float D = 0, v_origin = 0, k = 0;
  bool frontal = false, lateral = false;
  std::string_view view = "transition";
};

// Everything the metrics read of one analysed still, as one read-only record.
struct FaceAnalysisInput {
  std::span<const uint8_t> picture;
  uint32_t width = 0, height = 0;
  const Landmarks* landmarks = nullptr;
  const LookParams* look = nullptr;
  uint8_t profile = 0;
};

struct FaceMeasurements {
  Landmarks tracked{}, previewed{};
  uint32_t width = 0, height = 0;
  uint8_t profile = 0;
  Vec2 g;  // eye midpoint
  HeadPose pose;
  float crop_x = 0, crop_y = 0, crop_side = 0;
  float height_fraction = 0;
  std::size_t anchor = 0;
  float A = 0, Wt = 0, d2 = 0;
  Vec2 hairline;
  bool hairline_found = false;
  float top = 0, mid = 0, low = 0, T = 0, s = 0;
  float W = 0, jaw = 0, forehead = 0, ipd = 0, ic = 0, nw = 0, wR = 0, wL = 0, oR = 0, oL = 0, rR = 0, rL = 0, r0 = 0;
  Vec2 apexL, apexR;
  float lip_up = 0, lip_low = 0;   // upper and lower lip heights
  Vec3 skin_mean;                  // (Lm, am, bm)
  float Lb = 0, Li = 0;            // brow and iris lightness
  float span_lo = 0, span_hi = 0;  // the thirds' span across the face, normalised x
  FaceMeasures m;

  // Derolled coordinates: along the eye line and across it (positive downwards).
  float h(Vec2 q) const;
  float v(Vec2 q) const;
  // Vertical of q corrected for pitch and perspective, with q's canonical height Y and depth Z.
  float corr(Vec2 q, float Y, float Z) const;
  // corr of previewed landmark i with its canonical Y and Z.
  float c(std::size_t i) const;
  const Vec2& p(std::size_t i) const { return previewed[i]; }
  // Mirrored, normalised picture coordinates for the page's overlays.
  Vec2 overlay_point(Vec2 q) const;
};

// Steps 1-12 of the analysis: the landmark sets, pose, anchor, hairline, thirds, widths, colours.
FaceMeasurements measure_face(const FaceAnalysisInput& input);

// The contrast target for a face of mean lightness Lm.
float contrast_target(float Lm);

}  // namespace vz::graph
