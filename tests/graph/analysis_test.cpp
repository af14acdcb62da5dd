// The face analysis: measures on the synthetic face, colour samples, slider proposals, presets,
// traits, the proportion metrics, the report's JSON form and hostile landmarks and pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <limits>
#include <numbers>
#include <random>
#include <set>

#include "vz/core/canonical_face_data.h"
#include "vz/core/json.h"
#include "vz/graph/analysis_metrics.h"
#include "vz/graph/analysis_report.h"
#include "vz/graph/anchors.h"
#include "vz/test_graph/synthetic_face.h"

namespace {

using namespace vz::graph;
using vz::test_graph::FacePose;
using vz::test_graph::look_from_json;
using vz::test_graph::paint_disc;
using vz::test_graph::synthetic_landmarks;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

FaceMeasurements measured(const Landmarks& points, const LookParams& look, std::span<const uint8_t> picture = {},
                          uint32_t w = 640, uint32_t h = 480, uint8_t profile = 0) {
  return measure_face({picture, w, h, &points, &look, profile});
}

float dist(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

std::string report_json(const FaceReport& report) {
  vz::core::JsonStream out(vz::core::JsonStream::Form::kCompact);
  write_face_report(out, report);
  return std::move(out).take();
}

// An even skin-coloured picture with a dark band (hair) above the given row.
std::vector<uint8_t> skin_with_hair(uint32_t w, uint32_t h, float hair_below) {
  std::vector<uint8_t> rgba(std::size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const bool hair = static_cast<float>(y) < hair_below;
      uint8_t* px = &rgba[(std::size_t{y} * w + x) * 4];
      px[0] = hair ? 40 : 224;
      px[1] = hair ? 30 : 180;
      px[2] = hair ? 25 : 160;
      px[3] = 255;
    }
  return rgba;
}

TEST(AnalysisPreview, NeutralLooksKeepTheTrackedFaceAndPupilsScaleTheIrisRings) {
  const Landmarks tracked = synthetic_landmarks();
  for (const char* look : {"{}", R"({"makeup.lips": 60, "skin.smooth.even": 30})"}) {
    EXPECT_EQ(measured(tracked, look_from_json(look)).previewed, tracked) << look;
  }
  struct Case {
    const char* look;
    float scale;
  };
  for (const Case& c : {Case{R"({"face.eyes.pupils": 100})", 1.28f}, Case{R"({"face.eyes.pupils": -100})", 0.75f}}) {
    const FaceMeasurements f = measured(tracked, look_from_json(c.look));
    for (std::size_t centre : {468u, 473u})
      for (std::size_t k = centre + 1; k <= centre + 4; ++k)
        EXPECT_NEAR(dist(f.previewed[k], f.previewed[centre]), c.scale * dist(tracked[k], tracked[centre]), 1e-3f)
            << c.look << " point " << k;
  }
}

TEST(AnalysisPose, AFrontalFaceHasNoYawAndATurnedOneLeavesTheFrontalView) {
  const FaceMeasurements straight = measured(synthetic_landmarks(), {});
  EXPECT_NEAR(straight.pose.yaw_deg, 0.0f, 0.5f);
  EXPECT_NEAR(straight.pose.roll_deg, 0.0f, 1e-3f);
  EXPECT_EQ(straight.pose.view, "frontal");

  FacePose turned;
  turned.narrow = 0.4f;
  const FaceMeasurements side = measured(synthetic_landmarks(turned), {});
  EXPECT_GT(std::fabs(side.pose.yaw_deg), 10.0f);
  EXPECT_NE(side.pose.view, "frontal");
}

// The canonical 3-D face turned about the vertical axis by yaw and then about the horizontal one by
// pitch (positive lifts the chin), seen straight on at 40 px a unit with y downwards. The iris
// points stay where the frontal synthetic face has them.
Landmarks turned_face(float yaw_deg, float pitch_deg) {
  Landmarks lm = synthetic_landmarks();
  const float yaw = yaw_deg / 57.29578f, pitch = pitch_deg / 57.29578f;
  for (std::size_t i = 0; i < kMeshPointCount; ++i) {
    const auto& q = vz::core::kCanonicalPoints[i];
    const float x = q[0] * std::cos(yaw) + q[2] * std::sin(yaw);
    const float z = -q[0] * std::sin(yaw) + q[2] * std::cos(yaw);
    const float y = q[1] * std::cos(pitch) + z * std::sin(pitch);
    lm[i] = {320.0f + 40.0f * x, 240.0f - 40.0f * y};
  }
  return lm;
}

TEST(AnalysisPose, TurnedFacesGiveTheirAnglesAndView) {
  struct Row {
    float turn, tilt;  // rotations applied
    float yaw, pitch;  // as the analysis measures them
    std::string_view view;
  };
  const Row rows[] = {
      {0, 0, 0.0f, 0.0f, "frontal"},
      {20, 0, 22.26f, 0.0f, "transition"},  // turned, but well short of a profile
      {30, 0, 32.99f, 0.0f, "transition"},
      {40, 0, 43.34f, 0.0f, "lateral"},
      {40, -12, 39.76f, -15.51f, "lateral"},  // turned and tilted, inside both limits
      {40, 12, 42.62f, 15.51f, "lateral"},
      {50, 12, 52.01f, 18.30f, "transition"},  // tilted past the profile's pitch limit
      {0, 12, 0.0f, 12.0f, "transition"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "turn " << row.turn << " tilt " << row.tilt);
    const FaceMeasurements f = measured(turned_face(row.turn, row.tilt), {});
    EXPECT_NEAR(f.pose.yaw_deg, row.yaw, 0.05f);
    EXPECT_NEAR(f.pose.pitch_deg, row.pitch, 0.05f);
    EXPECT_EQ(f.pose.view, row.view);
  }
}

TEST(AnalysisPose, PitchPastTwentyTwoDegreesIsReportedButCorrectsAsTwentyTwo) {
  for (float tilt : {30.0f, -30.0f, 40.0f}) {
    SCOPED_TRACE(tilt);
    const FaceMeasurements f = measured(turned_face(0, tilt), {});
    EXPECT_NEAR(f.pose.pitch_deg, tilt, 0.01f) << "reported as measured";
    EXPECT_FLOAT_EQ(f.pose.pc, std::copysign(0.38397244f, tilt)) << "the correction's angle";
  }
  const FaceMeasurements inside = measured(turned_face(0, 12), {});
  EXPECT_NEAR(inside.pose.pc, 12.0f / 57.29578f, 1e-4f) << "inside the limit nothing is clamped";
}

TEST(AnalysisHairline, APaintedHairEdgeIsFoundAndTheBorderEndsTheScan) {
  FacePose small;
  small.scale = 20.0f;
  Landmarks face = synthetic_landmarks(small);
  const float len = dist(face[9], face[2]);
  // Room above the forehead for the whole scan.
  const float down = 20.0f - (face[9].y - 1.38f * len);
  for (Vec2& p : face) p.y += down;
  // Hair starts a little above landmark 10, inside the scan's range.
  const float hair_row = face[9].y - 1.1f * len;
  const FaceMeasurements with_hair = measured(face, {}, skin_with_hair(640, 800, hair_row), 640, 800);
  ASSERT_TRUE(with_hair.hairline_found);
  EXPECT_NEAR(with_hair.hairline.y, hair_row, 0.08f * len);
  const FaceMeasurements bald = measured(face, {}, skin_with_hair(640, 800, -1.0f), 640, 800);
  EXPECT_FALSE(bald.hairline_found);

  // The same face moved up: the scan leaves the picture before it reaches the hair rows.
  Landmarks raised = face;
  const float lift = face[9].y - 1.0f * len - 1.0f;
  for (Vec2& p : raised) p.y -= lift;
  const FaceMeasurements cut = measured(raised, {}, skin_with_hair(640, 800, 1.0f), 640, 800);
  EXPECT_FALSE(cut.hairline_found);
  EXPECT_FLOAT_EQ(cut.top, std::fmax(0.98f * cut.mid, 1.0f));
}

TEST(AnalysisLookValues, NumbersRoundHalfAwaySaturateAndEverythingElseIsZero) {
  const LookParams look = look_from_json(
      R"({"a": 12.5, "b": -40, "c": "12", "d": 1e30, "e": -1e30, "f": 18446744073709551615, "g": -2.5})");
  struct Case {
    const char* key;
    int32_t number, count;
  };
  for (const Case& c :
       {Case{"a", 13, 13}, Case{"b", -40, 0}, Case{"c", 0, 0}, Case{"d", INT32_MAX, INT32_MAX}, Case{"e", INT32_MIN, 0},
        Case{"f", INT32_MAX, INT32_MAX}, Case{"g", -3, 0}, Case{"missing", 0, 0}}) {
    EXPECT_EQ(look_number(look, c.key), c.number) << c.key;
    EXPECT_EQ(look_count(look, c.key), c.count) << c.key;
  }
}

TEST(AnalysisColour, SamplesReadOnlyPixelsInsideThePicture) {
  const std::vector<uint8_t> grey(4 * 4 * 4, 128);
  const Vec3 inside = sample_skin(grey, 4, 4, {1.5f, 1.5f}, 1.0f);
  EXPECT_NEAR(inside.x, oklab(to_lin(Vec3{128 / 255.0f, 128 / 255.0f, 128 / 255.0f})).x, 1e-5f);
  struct Case {
    const char* name;
    std::span<const uint8_t> picture;
    uint32_t w, h;
    Vec2 centre;
    float radius;
  };
  const std::vector<uint8_t> short_picture(10, 255);  // claims 4 x 4, holds two pixels and a half
  for (const Case& c : {Case{"no picture", {}, 4, 4, {1, 1}, 2}, Case{"width 0", grey, 0, 4, {1, 1}, 2},
                        Case{"NaN centre", grey, 4, 4, {kNaN, 1}, 2},
                        Case{"centre beyond int", grey, 4, 4, {3e9f, 1}, 2}, Case{"outside", grey, 4, 4, {100, 100}, 2},
                        Case{"short picture, far pixel", short_picture, 4, 4, {3, 3}, 0.5f}}) {
    EXPECT_EQ(sample_skin(c.picture, c.w, c.h, c.centre, c.radius), kNoPixelColour) << c.name;
  }
  // Only the pixels whose three bytes are present count.
  const Vec3 white = sample_skin(short_picture, 4, 4, {0, 0}, 1.0f);
  EXPECT_NEAR(white.x, 1.0f, 1e-3f);
}

TEST(AnalysisMeasures, WithoutAPictureTheColourMeasuresFollowTheLook) {
  const Landmarks face = synthetic_landmarks();
  const LookParams look =
      look_from_json(R"({"skin.retouch.contrast": 50, "skin.retouch.sculpt": 40, "skin.retouch.fixshadow": 20})");
  const FaceMeasurements f = measured(face, look, {}, 0, 0);
  EXPECT_FALSE(f.hairline_found);
  EXPECT_FLOAT_EQ(f.top, std::fmax(0.98f * f.mid, 1.0f));
  EXPECT_FLOAT_EQ(f.m.skin_evenness_pct, 99.4f);
  // Equal samples leave only rounding in the lightness term.
  EXPECT_NEAR(f.m.facial_contrast, std::fmin(std::fmax(0.28f * 50.0f, 4.0f), 48.0f), 1e-4f);
  EXPECT_FLOAT_EQ(f.m.cheekbone_contrast, 0.12f * 40.0f - 0.08f * 20.0f);
  EXPECT_EQ(f.m.upper_lip_colour, kNoPixelColour);
}

TEST(AnalysisProposals, CurrentValuesCapsAndSmallChanges) {
  const LookParams look = look_from_json(R"({"face.eyes.tilt": 10, "skin.smooth.even": 5, "face.nose.tip": "x"})");
  struct Case {
    const char* key;
    bool wanted;
    int32_t lo, hi;
    float amount;
    std::optional<int32_t> expected;
  };
  const Case cases[] = {
      {"face.eyes.tilt", false, -75, 75, 40, 10},            // listed though no change is wanted
      {"face.eyes.tilt", true, -75, 75, 20, 25},             // the face.eyes. cap
      {"face.eyes.tilt", true, -75, 75, 3.4f, 10},           // 3 or less: unchanged
      {"face.eyes.tilt", true, -75, 75, -10, std::nullopt},  // lands on 0
      {"face.eyes.position", true, -75, 75, 80, 25},         // the face.eyes. cap, not the 75 limit
      {"face.nose.length", true, -85, 85, -90, -45},         // the face. cap
      {"face.brows.lift", true, -75, 75, 3.4f, std::nullopt},
      {"face.brows.lift", true, -75, 75, 3.6f, 4},
      {"skin.smooth.even", true, 0, 60, 80, 60},           // other keys keep the metric's bounds
      {"face.nose.tip", false, -70, 70, 0, std::nullopt},  // a text counts 0
      {"face.eyes.size", true, -75, 75, kNaN, std::nullopt},
      {"face.eyes.size", true, -75, 75, 1e30f, 25},
  };
  for (const Case& c : cases)
    EXPECT_EQ(propose_slider(look, c.key, c.wanted, c.lo, c.hi, c.amount), c.expected) << c.key << " " << c.amount;
}

FaceMeasurements in_range_face(uint8_t profile) {
  FaceMeasurements f;
  f.profile = profile;
  f.skin_mean = {0.5f, 0.03f, 0.05f};
  FaceMeasures& m = f.m;
  m.upper_third_pct = 33;
  m.lower_third_pct = 33;
  m.jaw_width_pct = 78;
  m.cheekbone_contrast = 8;
  m.canthal_tilt_deg = 5;
  m.brow_clearance = 1.3f;
  m.facial_contrast = 20;
  m.symmetry_pct = 97;
  m.skin_evenness_pct = 95;
  m.eye_mouth_ratio = ANCHORS[0].measures[2];
  m.palpebral_ratio = 3.1f;
  return f;
}

TEST(AnalysisPresets, ProfileRulesDecideTheSculptedEntries) {
  const FaceMeasurements feminine = in_range_face(1);
  auto presets = build_presets(feminine);
  EXPECT_EQ((std::vector<std::string>{"balanced", "bright-eyes", "sculpted", "soft-harmony"}),
            (std::vector<std::string>{presets.begin()->first, std::next(presets.begin())->first,
                                      std::next(presets.begin(), 2)->first, std::prev(presets.end())->first}));
  EXPECT_FALSE(presets["sculpted"].contains("face.balance.axis"));
  EXPECT_EQ(presets["sculpted"]["face.jaw.lower"], -22);  // 78 > 75 - 2
  EXPECT_EQ(presets["bright-eyes"]["face.brows.height"], 14);

  FaceMeasurements masculine = in_range_face(2);
  masculine.m.jaw_width_pct = 82;
  presets = build_presets(masculine);
  EXPECT_EQ(presets["sculpted"]["face.balance.axis"], 32);
  EXPECT_FALSE(presets["sculpted"].contains("face.jaw.lower"));
  EXPECT_FALSE(presets["bright-eyes"].contains("face.brows.height"));
  masculine.m.jaw_width_pct = 81.9f;
  EXPECT_EQ(build_presets(masculine)["sculpted"]["face.jaw.lower"], 16);

  // Clamped amounts: symmetry 97 gives R(9) = 9, raised to 16.
  EXPECT_EQ(build_presets(in_range_face(0))["balanced"]["face.balance.symmetry"], 16);
  EXPECT_EQ(build_presets(in_range_face(0))["sculpted"]["face.balance.axis"], 18);
}

// The eye rules of the balanced and bright-eyes presets, just inside and just outside each limit.
TEST(AnalysisPresets, EyeRulesSwitchAtTheirLimits) {
  const FaceMeasurements base = in_range_face(0);
  const EyeTargets eyes = eye_targets(base.profile);
  const float Pt = ANCHORS[base.anchor].measures[6] + eyes.palpebral_offset;
  const float tilt_limit = eyes.tilt_centre - eyes.tilt_half_band + 0.5f;
  struct Case {
    const char* what;
    std::function<void(FaceMeasures&)> change;
    const char* preset;
    const char* key;
    bool present;
  };
  const std::vector<Case> cases = {
      {"sclera 2.3", [](FaceMeasures& m) { m.scleral_show_pct = 2.3f; }, "balanced", "face.eyes.under", true},
      {"sclera 2.1", [](FaceMeasures& m) { m.scleral_show_pct = 2.1f; }, "balanced", "face.eyes.under", false},
      {"sclera 1.9", [](FaceMeasures& m) { m.scleral_show_pct = 1.9f; }, "bright-eyes", "face.eyes.under", true},
      {"sclera 1.7", [](FaceMeasures& m) { m.scleral_show_pct = 1.7f; }, "bright-eyes", "face.eyes.under", false},
      {"wide eyes", [&](FaceMeasures& m) { m.palpebral_ratio = Pt + 0.23f; }, "bright-eyes", "face.eyes.width", true},
      {"wide eyes", [&](FaceMeasures& m) { m.palpebral_ratio = Pt + 0.23f; }, "bright-eyes", "face.eyes.length", false},
      {"eyes short of wide", [&](FaceMeasures& m) { m.palpebral_ratio = Pt + 0.21f; }, "bright-eyes",
       "face.eyes.length", true},
      {"tilt under", [&](FaceMeasures& m) { m.canthal_tilt_deg = tilt_limit - 0.1f; }, "balanced", "face.eyes.tilt",
       true},
      {"tilt over", [&](FaceMeasures& m) { m.canthal_tilt_deg = tilt_limit + 0.1f; }, "balanced", "face.eyes.tilt",
       false},
  };
  for (const Case& c : cases) {
    FaceMeasurements f = base;
    c.change(f.m);
    auto presets = build_presets(f);
    EXPECT_EQ(presets[c.preset].contains(c.key), c.present) << c.what << ": " << c.preset << " " << c.key;
  }
}

TEST(AnalysisTraits, StrictLimitsAndNaNGivesNone) {
  FaceMeasures m = in_range_face(0).m;
  EXPECT_TRUE(build_traits(m).empty());
  m.upper_third_pct = 36.2f;
  EXPECT_TRUE(build_traits(m).empty());
  m.upper_third_pct = 36.3f;
  EXPECT_EQ(build_traits(m), std::vector<std::string>{"taller upper forehead third"});
  FaceMeasures nan_face{};
  for (float* field :
       {&nan_face.upper_third_pct, &nan_face.lower_third_pct, &nan_face.jaw_width_pct, &nan_face.cheekbone_contrast,
        &nan_face.canthal_tilt_deg, &nan_face.brow_clearance, &nan_face.facial_contrast, &nan_face.symmetry_pct})
    *field = kNaN;
  EXPECT_TRUE(build_traits(nan_face).empty());
  m = in_range_face(0).m;
  m.symmetry_pct = 90;
  m.canthal_tilt_deg = 1;
  EXPECT_EQ(build_traits(m),
            (std::vector<std::string>{"neutral-to-downward outer eye tilt", "mild left-right facial asymmetry"}));
}

TEST(AnalysisTexts, FixedDecimalsRoundHalfToEvenOnTheFloat) {
  struct Case {
    float x;
    int decimals;
    bool sign;
    const char* text;
  };
  for (const Case& c : {Case{2.5f, 0, false, "2"}, Case{3.5f, 0, false, "4"}, Case{0.125f, 2, false, "0.12"},
                        Case{2.4f, 1, true, "+2.4"}, Case{0.0f, 1, true, "+0.0"}, Case{-1.25f, 1, true, "-1.2"},
                        Case{1.005f, 2, false, "1.00"}})
    EXPECT_EQ(fixed(c.x, c.decimals, c.sign), c.text) << c.x;
}

TEST(AnalysisProportions, ThirdsAtTheirCentresAndGradingLimits) {
  FaceMeasurements f = measured(synthetic_landmarks(), {});
  f.m.upper_third_pct = 31.5f;
  f.m.middle_third_pct = 32.5f;
  f.m.lower_third_pct = 34.5f;
  std::vector<Metric> metrics;
  std::vector<Overlay> thirds;
  proportion_metrics(f, look_from_json(R"({"face.nose.tip": 10})"), metrics, thirds);
  ASSERT_EQ(metrics.size(), 7u);
  const Metric& t = metrics[0];
  EXPECT_EQ(t.id, "facial_thirds");
  EXPECT_FLOAT_EQ(t.value, 0.2f);
  EXPECT_EQ(t.status, "in_range");
  EXPECT_FLOAT_EQ(t.pos, 0.96f);
  EXPECT_EQ(t.sliders, (SliderProposals{{"face.nose.tip", 10}}));
  EXPECT_EQ(t.display, "32 / 32 / 34%");  // 31.5 and 32.5 round to even
  EXPECT_EQ(thirds.size(), 7u);
  EXPECT_EQ(t.overlays.size(), 7u);

  // A value on a limit gets the better word.
  EXPECT_EQ(status_word(2.4f, 2.4f, 4.8f), "in_range");
  EXPECT_EQ(status_word(-4.8f, 2.4f, 4.8f), "near");
  EXPECT_EQ(status_word(4.81f, 2.4f, 4.8f), "adjust");
  EXPECT_EQ(status_word(kNaN, 2.4f, 4.8f), "adjust");
}

TEST(AnalysisProportions, FacialIndexDescribesOnBothSidesOfItsThresholds) {
  // tF = T / W; the test sets T and W directly.
  FaceMeasurements f = measured(synthetic_landmarks(), {});
  struct Case {
    float tF;
    const char* status;
    std::optional<std::string> describe;
  };
  for (const Case& c : {Case{1.40f, "in_range", std::nullopt},
                        Case{1.41f, "near", "Slightly more compact facial length with fuller cheekbones"},
                        Case{1.30f, "near", "Slightly slimmer facial width for balanced oval proportions"},
                        Case{1.32f, "in_range", std::nullopt}}) {
    f.W = 100;
    f.T = 100 * c.tF;
    std::vector<Metric> metrics;
    std::vector<Overlay> thirds;
    proportion_metrics(f, {}, metrics, thirds);
    const Metric& m = metrics[6];
    EXPECT_EQ(m.id, "facial_index_tfwhr");
    EXPECT_EQ(m.status, c.status) << c.tF;
    EXPECT_EQ(m.describe, c.describe) << c.tF;
    EXPECT_TRUE(m.sliders.empty());
  }
}

const Metric& metric_named(const std::vector<Metric>& metrics, std::string_view id) {
  for (const Metric& m : metrics)
    if (m.id == id) return m;
  static const Metric none;
  ADD_FAILURE() << "no metric " << id;
  return none;
}

TEST(AnalysisProportions, FifthsOffTargetWithNoSingleLargeTermFallBackToOneKey) {
  // Fifths laid out along the eye line of a 100 px wide face, targets all 20 %: every term of its
  // own stays under its limit, so only the fallback can propose, and only above 3.
  struct Case {
    const char* name;
    std::array<float, 5> fifths;  // f1..f5
    float e;                      // the mean deviation
    SliderProposals sliders;
  };
  const Case cases[] = {
      {"k 0.5 gives 12", {23, 22, 20, 17, 18}, 2.0f, {{"face.eyes.length", 12}}},
      {"k 0.1 gives 2.4, too small", {23.1f, 22.9f, 20, 16.9f, 17.1f}, 2.4f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaceMeasurements f = measured(synthetic_landmarks(), {});
    f.anchor = 0;
    f.m.anchor_outer_fifth_pct = 20;
    f.m.anchor_intercanthal_pct = 20;
    f.m.eye_width_pct = 20;
    // From the right temple (127) across to the left one (356).
    const std::array<std::size_t, 6> order = {127, 33, 133, 362, 263, 356};
    float x = f.g.x - 50;
    f.previewed[order[0]].x = x;
    for (std::size_t i = 1; i < order.size(); ++i) {
      x += c.fifths[5 - i];
      f.previewed[order[i]].x = x;
    }
    std::vector<Metric> metrics;
    std::vector<Overlay> thirds;
    proportion_metrics(f, {}, metrics, thirds);
    const Metric& m = metric_named(metrics, "facial_fifths");
    EXPECT_NEAR(m.value, c.e, 1e-3f);
    EXPECT_EQ(m.status, "near");
    EXPECT_EQ(m.sliders, c.sliders);
  }
}

TEST(AnalysisProportions, TheEyeMouthAngleBandRoundsEachOfItsEnds) {
  // The target angle comes from the anchor; each end of its band is rounded on its own (the
  // classic anchor's 47.4 reads 46-49, where rounding the angle first would read 45-49).
  struct Case {
    std::size_t anchor;
    const char* target;
  };
  for (const Case& c : {Case{0, "46°–49° (C:P 2.0–2.7)"}, Case{1, "48°–51° (C:P 2.0–2.7)"},
                        Case{3, "45°–49° (C:P 2.0–2.7)"}, Case{5, "45°–48° (C:P 2.0–2.7)"}}) {
    FaceMeasurements f = measured(synthetic_landmarks(), {});
    f.anchor = c.anchor;
    std::vector<Metric> metrics;
    std::vector<Overlay> thirds;
    proportion_metrics(f, {}, metrics, thirds);
    EXPECT_EQ(metric_named(metrics, "eme_angle").target, c.target) << ANCHORS[c.anchor].name;
  }
}

TEST(AnalysisProportions, AFeminineFaceTooWideForItsHeightAsksForTheVerticalSliders) {
  // Feminine targets 1.875 +- 0.125 and jaw 75 +- 5: 1.70 is 0.175 short, the jaw on target.
  FaceMeasurements f = measured(synthetic_landmarks(), {}, {}, 640, 480, 1);
  f.profile = 1;
  f.m.width_height_ratio = 1.70f;
  f.m.jaw_width_pct = 75;
  std::vector<Metric> metrics;
  std::vector<Overlay> thirds;
  proportion_metrics(f, {}, metrics, thirds);
  const Metric& m = metric_named(metrics, "fwhr");
  EXPECT_EQ(m.status, "near");
  EXPECT_EQ(m.describe, "Slightly slimmer vertical proportion with fuller cheekbones");
  EXPECT_EQ(m.sliders.at("face.brows.lift"), -45) << "-45.5 narrowed to the face. limit";
  EXPECT_TRUE(m.sliders.contains("face.mouth.philtrum"));
  EXPECT_EQ(m.sliders.at("face.mouth.height"), 35);
  EXPECT_FALSE(m.sliders.contains("face.jaw.lower"));
}

// One metric of the nose, lip and eye group, with an empty look.
Metric feature_metric(const FaceMeasurements& f, std::string_view id) {
  std::vector<Metric> metrics;
  std::vector<Overlay> tilt;
  feature_metrics(f, {}, metrics, tilt);
  return metric_named(metrics, id);
}

TEST(AnalysisFeatures, LipVermilionProposesNarrowedOppositeAmountsAndNeverDescribes) {
  // L = 2 m3 asks for +-105 ln 2 = +-72.8, which from current values of 0 is narrowed to +-45.
  const float m3 = ANCHORS[0].measures[3];
  struct Case {
    float lower_over_upper;
    int32_t upper, lower;
  };
  for (const Case& c : {Case{2 * m3, 45, -45}, Case{m3 / 2, -45, 45}}) {
    FaceMeasurements f = measured(synthetic_landmarks(), {});
    f.anchor = 0;
    f.lip_up = 10;
    f.lip_low = 10 * c.lower_over_upper;
    const Metric m = feature_metric(f, "lip_vermilion");
    SCOPED_TRACE(m.display);
    EXPECT_EQ(m.status, "adjust");
    EXPECT_EQ(m.describe, std::nullopt);
    ASSERT_TRUE(m.sliders.contains("face.mouth.upper"));
    ASSERT_TRUE(m.sliders.contains("face.mouth.lower"));
    EXPECT_EQ(m.sliders.at("face.mouth.upper"), c.upper);
    EXPECT_EQ(m.sliders.at("face.mouth.lower"), c.lower);
  }
}

TEST(AnalysisFeatures, AWideBridgeAloneNarrowsRootAndBridge) {
  // The alar ratio on target, the bridge 60 % of the nose width (target 47).
  FaceMeasurements f = measured(synthetic_landmarks(), {});
  f.anchor = 0;
  f.m.alar_ratio = ANCHORS[0].measures[0];
  f.previewed[417] = {f.previewed[193].x + 0.6f * f.nw, f.previewed[193].y};
  const Metric m = feature_metric(f, "nasal_proportions");
  SCOPED_TRACE(m.display);
  EXPECT_EQ(m.status, "adjust");
  EXPECT_EQ(m.sliders.at("face.nose.root"), -45) << "-58.5 narrowed";
  EXPECT_EQ(m.sliders.at("face.nose.bridge"), -39);
  EXPECT_FALSE(m.sliders.contains("face.nose.width"));
  EXPECT_FALSE(m.sliders.contains("face.nose.nostrils"));
}

TEST(AnalysisFeatures, DroopingMouthCornersAreProposedEvenWithTheLipsOnTarget) {
  struct Case {
    float corners_deg;  // S: negative when the corners sit below the lips' centre
    const char* shown;
    const char* status;
    std::optional<int32_t> corners;
  };
  for (const Case& c : {Case{-5, "-5.0°", "near", 45}, Case{-1, "-1.0°", "in_range", std::nullopt}}) {
    FaceMeasurements f = measured(synthetic_landmarks(), {});
    f.anchor = 0;
    const Vec2 q = midpoint(f.previewed[13], f.previewed[14]);
    const float mw = std::fabs(f.previewed[291].x - f.previewed[61].x);
    const float drop = -std::tan(c.corners_deg * std::numbers::pi_v<float> / 180) * mw / 2;
    f.previewed[61].y = f.previewed[291].y = q.y + drop;
    // Lip heights that put the width-to-height ratio on the anchor's target.
    f.lip_up = f.lip_low = mw / ANCHORS[0].measures[5] / 2;
    const Metric m = feature_metric(f, "lip_fullness_and_smile");
    SCOPED_TRACE(m.display);
    EXPECT_TRUE(m.display.ends_with(c.shown));
    EXPECT_EQ(m.status, c.status);
    const auto corners = m.sliders.find("face.mouth.corners");
    EXPECT_EQ(corners == m.sliders.end() ? std::nullopt : std::optional<int32_t>(corners->second), c.corners);
    EXPECT_FALSE(m.sliders.contains("face.mouth.fullness"));
  }
}

TEST(AnalysisFeatures, EyeMetricsGradeAndWriteTheirTexts) {
  struct Case {
    const char* name;
    uint8_t profile;
    float tilt, spacing_offset, palpebral;
    const char* id;
    const char* display;
    const char* target;
    const char* status;
    std::optional<int32_t> proposal;
    const char* key;
  };
  const float m1 = ANCHORS[0].measures[1];
  const Case cases[] = {
      {"feminine tilt 2.4", 1, 2.4f, 0, 3.1f, "canthal_tilt", "+2.4°", "+2.5° to +7.5°", "near", 25, "face.eyes.tilt"},
      {"tilt 0", 0, 0.0f, 0, 3.1f, "canthal_tilt", "+0.0°", "+1.0° to +6.5°", "near", 25, "face.eyes.tilt"},
      {"negative tilt", 0, -1.0f, 0, 3.1f, "canthal_tilt", "-1.0°", "+1.0° to +6.5°", "adjust", 25, "face.eyes.tilt"},
      {"wide spacing", 0, 3.75f, 0.02f, 3.1f, "eye_spacing_esr", nullptr, nullptr, "near", -25, "face.eyes.distance"},
      {"masculine palpebral", 2, 3.75f, 0, 3.25f, "palpebral_ratio", "3.25 : 1", "3.03 – 3.47 : 1", "in_range",
       std::nullopt, "face.eyes.width"},
  };
  for (const Case& c : cases) {
    FaceMeasurements f = measured(synthetic_landmarks(), {});
    f.anchor = 0;
    f.profile = c.profile;
    f.m.canthal_tilt_deg = c.tilt;
    f.m.eye_spacing_ratio = m1 + c.spacing_offset;
    f.m.palpebral_ratio = c.palpebral;
    std::vector<Metric> metrics;
    std::vector<Overlay> tilt;
    feature_metrics(f, {}, metrics, tilt);
    ASSERT_EQ(metrics.size(), 6u);
    const Metric& m = metric_named(metrics, c.id);
    if (c.display) {
      EXPECT_EQ(m.display, c.display) << c.name;
    }
    if (c.target) {
      EXPECT_EQ(m.target, c.target) << c.name;
    }
    EXPECT_EQ(m.status, c.status) << c.name;
    const auto found = m.sliders.find(c.key);
    EXPECT_EQ(found == m.sliders.end() ? std::nullopt : std::optional<int32_t>(found->second), c.proposal) << c.name;
    EXPECT_EQ(tilt.size(), 3u);
  }
}

TEST(AnalysisContours, BrowAndCheekMetricsGradeOnBothSidesOfTheirLimits) {
  struct Case {
    const char* name;
    float show, brow, relief, set;
    const char* id;
    const char* status;
    std::optional<std::string> describe;
    const char* key;
    std::optional<int32_t> proposal;
  };
  const Case cases[] = {
      // Neutral brow clearance target 1.2 with tolerance 0.26.
      {"clear brow", 0, 1.45f, 7, 0, "scleral_and_brow", "in_range", std::nullopt, "face.brows.lift", std::nullopt},
      {"low brow", 0, 0.84f, 7, 0, "scleral_and_brow", "near", "Cleaner upper-eyelid fold with less hooding",
       "face.brows.lift", 45},
      // Eye edits start past a show of 1.8; on it the status is still the better one.
      {"show on its limit", 1.8f, 1.2f, 7, 0, "scleral_and_brow", "in_range", std::nullopt, "face.eyes.under",
       std::nullopt},
      {"show on its limit, no pupils", 1.8f, 1.2f, 7, 0, "scleral_and_brow", "in_range", std::nullopt,
       "face.eyes.pupils", std::nullopt},
      // -28.5 rounds to -29 and the eye cap makes it -25.
      {"white below the iris", 3, 1.2f, 7, 0, "scleral_and_brow", "near", std::nullopt, "face.eyes.under", -25},
      {"relief on its band edge", 0, 1.2f, 5.5f, 0, "ogee_cheekbone", "in_range", std::nullopt, "skin.retouch.sculpt",
       std::nullopt},
      {"flat cheek, low set", 0, 1.2f, 3, -0.2f, "ogee_cheekbone", "adjust", "Higher, more defined cheekbones",
       "skin.retouch.sculpt", 35},
      {"strong relief", 0, 1.2f, 10, -0.15f, "ogee_cheekbone", "near", std::nullopt, "skin.retouch.fixshadow", 34},
      // The shadow fill is proposed only past 9.0.
      {"relief exactly 9.0", 0, 1.2f, 9.0f, 0, "ogee_cheekbone", "in_range", std::nullopt, "skin.retouch.fixshadow",
       std::nullopt},
      {"relief 9.1", 0, 1.2f, 9.1f, 0, "ogee_cheekbone", "near", std::nullopt, "skin.retouch.fixshadow", 23},
  };
  for (const Case& c : cases) {
    FaceMeasurements f = measured(synthetic_landmarks(), {});
    f.m.scleral_show_pct = c.show;
    f.m.brow_clearance = c.brow;
    f.m.cheekbone_contrast = c.relief;
    f.m.cheek_apex_drop = c.set;
    std::vector<Metric> metrics;
    std::vector<Overlay> ogee;
    std::vector<Vec2> jaw_line;
    brow_and_contour_metrics(f, {}, metrics, ogee, jaw_line);
    ASSERT_EQ(metrics.size(), 6u);
    EXPECT_EQ(jaw_line.size(), 21u);
    EXPECT_EQ(ogee.size(), 8u);
    const Metric& m = metric_named(metrics, c.id);
    EXPECT_EQ(m.status, c.status) << c.name;
    EXPECT_EQ(m.describe, c.describe) << c.name;
    const auto found = m.sliders.find(c.key);
    EXPECT_EQ(found == m.sliders.end() ? std::nullopt : std::optional<int32_t>(found->second), c.proposal) << c.name;
  }
}

TEST(AnalysisContours, LevelFlatBrowsAreFarFromTheNeutralArch) {
  // Every brow point on one line: angle 0 and arch 0 against the neutral 4.5 deg and 15 % arch.
  FaceMeasurements f = measured(synthetic_landmarks(), {});
  const float y = f.previewed[105].y;
  for (std::size_t i : {55, 63, 70, 105, 107, 285, 293, 300, 334, 336}) f.previewed[i].y = y;
  std::vector<Metric> metrics;
  std::vector<Overlay> ogee;
  std::vector<Vec2> jaw_line;
  brow_and_contour_metrics(f, {}, metrics, ogee, jaw_line);
  const Metric& m = metric_named(metrics, "brow_arch");
  EXPECT_EQ(m.status, "adjust");
  EXPECT_TRUE(m.display.starts_with("+0.0° · 0% arch")) << m.display;
  EXPECT_TRUE(m.sliders.contains("face.brows.height"));
}

TEST(AnalysisContours, JawMetricsGradeDescribeAndPropose) {
  struct Case {
    const char* name;
    float gonial, jaw_width_ratio;
    const char* id;
    const char* status;
    std::optional<std::string> describe;
    std::optional<int32_t> jaw_lower;
  };
  const Case cases[] = {
      {"gonial on target", 122, 1.62f, "jaw_gonial", "in_range", std::nullopt, std::nullopt},
      {"gonial wide", 128.75f, 1.62f, "jaw_gonial", "near", "Cleaner, more defined jawline angle", 41},
      {"gonial just inside describe", 128.25f, 1.62f, "jaw_gonial", "near", std::nullopt, 38},
      {"jaw on target", 122, 1.62f, "jaw_frontal_and_neck", "in_range", std::nullopt, std::nullopt},
      {"narrow jaw", 122, 1.45f, "jaw_frontal_and_neck", "near", "Slightly stronger, better-proportioned jawline width",
       45},
      {"narrow jaw, no describe", 122, 1.5f, "jaw_frontal_and_neck", "near", std::nullopt, 34},
      {"wide jaw", 122, 1.8f, "jaw_frontal_and_neck", "near", "Slightly slimmer, more tapered lower jaw", -45},
  };
  for (const Case& c : cases) {
    FaceMeasurements f = measured(synthetic_landmarks(), {});
    f.m.gonial_angle_deg = c.gonial;
    f.low = 100;
    f.jaw = 100 * c.jaw_width_ratio;
    std::vector<Metric> metrics;
    std::vector<Overlay> ogee;
    std::vector<Vec2> jaw_line;
    brow_and_contour_metrics(f, {}, metrics, ogee, jaw_line);
    const Metric& m = metric_named(metrics, c.id);
    EXPECT_EQ(m.status, c.status) << c.name;
    EXPECT_EQ(m.describe, c.describe) << c.name;
    const auto found = m.sliders.find("face.jaw.lower");
    EXPECT_EQ(found == m.sliders.end() ? std::nullopt : std::optional<int32_t>(found->second), c.jaw_lower) << c.name;
  }
}

TEST(AnalysisHarmony, WholeFaceMetricsOnTheirLimits) {
  struct Case {
    const char* name;
    uint8_t profile;
    float symmetry, fit, axis;
    std::size_t anchor;
    const char* id;
    const char* display;
    const char* status;
    std::optional<std::string> describe;
    const char* key;
    std::optional<int32_t> proposal;
  };
  const Case cases[] = {
      {"symmetry at its maximum", 0, 99.6f, 97, 0, 0, "bilateral_symmetry", "99.6%", "in_range", std::nullopt,
       "face.balance.symmetry", std::nullopt},
      {"symmetry 96.5", 0, 96.5f, 97, 0, 0, "bilateral_symmetry", "96.5%", "in_range", std::nullopt,
       "face.balance.symmetry", std::nullopt},
      {"symmetry 93.0", 0, 93.0f, 97, 0, 0, "bilateral_symmetry", "93.0%", "adjust", std::nullopt,
       "face.balance.symmetry", 45},
      {"symmetry 92.9", 0, 92.9f, 97, 0, 0, "bilateral_symmetry", "92.9%", "adjust",
       "Subtly more symmetrical jaw and facial outline", "face.balance.symmetry", 45},
      {"fit 95 in full sculpt", 0, 97, 95.0f, 0, 4, "structural_harmony", "95.0% (full sculpt)", "in_range",
       std::nullopt, "face.balance.axis", std::nullopt},
      {"fit 94.9", 0, 97, 94.9f, 0, 2, "structural_harmony", "94.9% (high malar)", "near",
       "Subtly more harmonious overall feature proportions", "face.balance.axis", std::nullopt},
      {"axis 12", 0, 97, 97, 12.0f, 0, "dimorphism_axis", "+12 (balanced)", "in_range", std::nullopt,
       "face.balance.axis", std::nullopt},
      {"axis 12.1", 0, 97, 97, 12.1f, 0, "dimorphism_axis", "+12 (sharp)", "in_range", std::nullopt,
       "face.balance.axis", std::nullopt},
      {"axis -12", 0, 97, 97, -12.0f, 0, "dimorphism_axis", "-12 (balanced)", "in_range", std::nullopt,
       "face.balance.axis", std::nullopt},
      {"feminine axis 0", 1, 97, 97, 0.0f, 0, "dimorphism_axis", "+0 (balanced)", "near", std::nullopt,
       "face.balance.axis", -33},
  };
  for (const Case& c : cases) {
    FaceMeasurements f = measured(synthetic_landmarks(), {});
    f.profile = c.profile;
    f.anchor = c.anchor;
    f.m.symmetry_pct = c.symmetry;
    f.m.anchor_fit_pct = c.fit;
    f.m.dimorphism = c.axis;
    std::vector<Metric> metrics;
    std::vector<Overlay> symmetry;
    harmony_metrics(f, {}, metrics, symmetry);
    ASSERT_EQ(metrics.size(), 3u);
    EXPECT_EQ(symmetry.size(), 4u);
    const Metric& m = metric_named(metrics, c.id);
    EXPECT_EQ(m.display, c.display) << c.name;
    EXPECT_EQ(m.status, c.status) << c.name;
    EXPECT_EQ(m.describe, c.describe) << c.name;
    EXPECT_TRUE(m.pos >= 0.04f && m.pos <= 0.96f) << c.name;
    const auto found = m.sliders.find(c.key);
    EXPECT_EQ(found == m.sliders.end() ? std::nullopt : std::optional<int32_t>(found->second), c.proposal) << c.name;
  }
  FaceMeasurements feminine = measured(synthetic_landmarks(), {});
  feminine.profile = 1;
  std::vector<Metric> metrics;
  std::vector<Overlay> symmetry;
  harmony_metrics(feminine, {}, metrics, symmetry);
  EXPECT_EQ(metrics[2].target, "\u221255 .. \u22125 soft");
}

// The four skin and light metrics of a measured face, with no picture and an empty look.
std::vector<Metric> skin_metrics_without_picture(const FaceMeasurements& f) {
  const Landmarks points = f.tracked;
  const LookParams look;
  std::vector<Metric> metrics;
  skin_metrics(f, {{}, 0, 0, &points, &look, 0}, look, metrics);
  return metrics;
}

TEST(AnalysisSkin, ContrastAgainstItsTargetAndShadowsWithoutAPicture) {
  struct Case {
    const char* name;
    float Lm, contrast, even;
    const char* status;
    const char* target;
    std::optional<int32_t> contrast_proposal, even_proposal;
  };
  const Case cases[] = {
      {"on target", 0.5f, 16.0f, 95.0f, "in_range", "16%+ · 95%+ even", std::nullopt, std::nullopt},
      {"low contrast", 0.5f, 12.0f, 95.0f, "near", "16%+ · 95%+ even", 34, std::nullopt},
      {"uneven dark face", 0.3f, 20.0f, 90.0f, "adjust", "13%+ · 95%+ even", std::nullopt, 25},
  };
  for (const Case& c : cases) {
    FaceMeasurements f = measured(synthetic_landmarks(), {}, {}, 0, 0);
    f.skin_mean.x = c.Lm;
    f.m.facial_contrast = c.contrast;
    f.m.skin_evenness_pct = c.even;
    const std::vector<Metric> metrics = skin_metrics_without_picture(f);
    ASSERT_EQ(metrics.size(), 4u);
    const Metric& m = metrics[0];
    EXPECT_EQ(m.status, c.status) << c.name;
    EXPECT_EQ(m.target, c.target) << c.name;
    auto get = [&](const char* key) {
      auto it = m.sliders.find(key);
      return it == m.sliders.end() ? std::nullopt : std::optional<int32_t>(it->second);
    };
    EXPECT_EQ(get("skin.retouch.contrast"), c.contrast_proposal) << c.name;
    EXPECT_EQ(get("skin.smooth.even"), c.even_proposal) << c.name;
    // Without a picture every sample has the face's colour: no shadows.
    EXPECT_EQ(metrics[1].status, "in_range") << c.name;
  }
}

TEST(AnalysisSkin, NoShadowsAtAllScoresAtTheTopOfTheGauge) {
  // Without a picture every sample has the face's colour: under-eye and fold both read 0.
  const std::vector<Metric> metrics = skin_metrics_without_picture(measured(synthetic_landmarks(), {}, {}, 0, 0));
  ASSERT_EQ(metrics.size(), 4u);
  const Metric& m = metrics[1];
  EXPECT_EQ(m.id, "periorbital_skin_and_lines");
  EXPECT_FLOAT_EQ(m.value, 99.5f);
  EXPECT_FLOAT_EQ(m.pos, 0.96f) << "the marker at 99.5, clamped on the gauge";
  EXPECT_EQ(m.display, "0.0% under-eye · 0.0% fold");
  EXPECT_EQ(m.target, "<4.5% under-eye · <5.0% fold");
  EXPECT_EQ(m.status, "in_range");
  EXPECT_TRUE(m.sliders.empty());
  EXPECT_EQ(m.describe, std::nullopt);
}

TEST(AnalysisSkin, DarkCirclesInTheLookCountBeforeTheUnderEyeIsJudged) {
  // Without a picture every sample reads L 0.68; a mean skin lightness of 0.7672 puts the under-eye
  // 10 points below it, and skin.dark.circles 50 already lightens 7 of them.
  FaceMeasurements f = measured(synthetic_landmarks(), {}, {}, 0, 0);
  f.skin_mean.x = 0.7672f;
  auto periorbital = [&](const LookParams& look) {
    const Landmarks points = f.tracked;
    std::vector<Metric> metrics;
    skin_metrics(f, {{}, 0, 0, &points, &look, 0}, look, metrics);
    EXPECT_EQ(metrics.size(), 4u);
    return metrics.at(1);
  };
  const Metric plain = periorbital({});
  EXPECT_TRUE(plain.display.starts_with("10.0% under-eye")) << plain.display;
  EXPECT_EQ(plain.sliders.at("skin.dark.circles"), 49);
  const Metric lightened = periorbital(look_from_json(R"({"skin.dark.circles": 50})"));
  EXPECT_TRUE(lightened.display.starts_with("3.0% under-eye")) << lightened.display;
  EXPECT_EQ(lightened.sliders.at("skin.dark.circles"), 50) << "below 4.5 the look's value stays as it is";
}

std::optional<int32_t> proposal(const Metric& m, const char* key) {
  auto it = m.sliders.find(key);
  return it == m.sliders.end() ? std::nullopt : std::optional<int32_t>(it->second);
}

Metric metric(const FaceReport& report, std::string_view id) {
  for (const Metric& m : report.metrics) {
    if (m.id == id) return m;
  }
  ADD_FAILURE() << "no metric " << id;
  return {};
}

TEST(AnalysisLight, WithoutAPictureTheDefaultColourReadsWarmAndTheTeethNear) {
  const Landmarks face = synthetic_landmarks();
  const FaceReport plain = face_analysis({}, 640, 480, face, {}, 0);
  const Metric light = metric(plain, "lighting_balance");
  EXPECT_EQ(light.display, "76% exp · +7% wb · 0% shadow");
  EXPECT_EQ(light.status, "near");
  EXPECT_FLOAT_EQ(light.value, 76.0f);
  EXPECT_EQ(proposal(light, "light.warmth"), -90);  // the cool step is far past the slider's end
  for (const char* key : {"light.brightness", "skin.retouch.fixshadow", "skin.retouch.antiglare"}) {
    EXPECT_EQ(proposal(light, key), std::nullopt) << key;
  }
  const Metric teeth = metric(plain, "teeth_whiteness");
  EXPECT_NEAR(teeth.value, 71.65f, 1e-3f);
  EXPECT_EQ(teeth.display, "72% white");
  EXPECT_EQ(teeth.status, "near");
  EXPECT_EQ(proposal(teeth, "skin.teeth.whiten"), 48);

  // The whitening already in the look counts, and a look that cools the light lowers the warmth.
  const LookParams look = look_from_json(R"({"skin.teeth.whiten": 20, "light.warmth": -60})");
  const FaceReport looked = face_analysis({}, 640, 480, face, look, 0);
  EXPECT_NEAR(metric(looked, "teeth_whiteness").value, 76.45f, 1e-3f);
  EXPECT_EQ(metric(looked, "teeth_whiteness").status, "in_range");
  EXPECT_EQ(metric(looked, "lighting_balance").display, "76% exp · +5% wb · 0% shadow");
  EXPECT_EQ(metric(looked, "lighting_balance").status, "in_range");
}

TEST(AnalysisLight, NegativeBrightnessDarkensThePredictedFaceBeforeTheExposureIsJudged) {
  // A uniform light grey scene: over-exposed as it is; light.brightness -40 takes 5.6 % off every
  // lightness, which brings it under the over-exposure limit of 0.8.
  constexpr uint32_t w = 640, h = 480;
  std::vector<uint8_t> picture(std::size_t{w} * h * 4, 202);
  for (std::size_t i = 3; i < picture.size(); i += 4) picture[i] = 255;
  const Landmarks face = synthetic_landmarks();
  const float Lm = measured(face, {}, picture, w, h).skin_mean.x;
  ASSERT_GT(Lm, 0.8f);
  ASSERT_LT(Lm * (1 - 0.14f * 0.4f), 0.8f);
  const Metric plain = metric(face_analysis(picture, w, h, face, {}, 0), "lighting_balance");
  EXPECT_GT(plain.value, 76.0f) << plain.display;
  const Metric darker =
      metric(face_analysis(picture, w, h, face, look_from_json(R"({"light.brightness": -40})"), 0), "lighting_balance");
  EXPECT_FLOAT_EQ(darker.value, 76.0f) << darker.display;
  EXPECT_TRUE(darker.display.starts_with("76% exp")) << darker.display;
}

TEST(AnalysisLight, ShadowsGlareAndDarkRoomsOnAPaintedFace) {
  const Landmarks face = synthetic_landmarks();
  const vz::test_graph::Picture base = vz::test_graph::painted_face(face, 640, 480);
  const float r0 = measured(face, {}, base.rgba, 640, 480).r0;
  struct Case {
    const char* name;
    void (*paint)(vz::test_graph::Picture&, const Landmarks&, float r0);
    const char* status;
    const char* proposed;  // the one proposal this picture asks for, if any besides the warmth
    const char* ends_with;
  };
  const Case cases[] = {
      {"the left cheek in shadow",
       [](vz::test_graph::Picture& p, const Landmarks& lm, float r) {
         for (std::size_t i : {330, 425}) paint_disc(p, lm[i], 3 * r, {120, 90, 72});
       },
       "adjust", "skin.retouch.fixshadow", "% shadow"},
      {"a shine between the eyes",
       [](vz::test_graph::Picture& p, const Landmarks& lm, float r) {
         paint_disc(p, lm[6], 2 * r, {255, 255, 255});
       },
       "adjust", "skin.retouch.antiglare", "% glare"},
      {"a dark face in a dark room",
       [](vz::test_graph::Picture& p, const Landmarks&, float) {
         for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
           for (std::size_t c = 0; c < 3; ++c) p.rgba[i + c] = static_cast<uint8_t>(p.rgba[i + c] / 6);
         }
       },
       "adjust", "light.brightness", "% shadow"},
  };
  const Metric even = metric(face_analysis(base.rgba, 640, 480, face, {}, 0), "lighting_balance");
  EXPECT_EQ(proposal(even, "skin.retouch.fixshadow"), std::nullopt);
  EXPECT_EQ(proposal(even, "skin.retouch.antiglare"), std::nullopt);
  EXPECT_EQ(proposal(even, "light.brightness"), std::nullopt);
  for (const Case& c : cases) {
    vz::test_graph::Picture picture = base;
    c.paint(picture, face, r0);
    const Metric m = metric(face_analysis(picture.rgba, 640, 480, face, {}, 0), "lighting_balance");
    EXPECT_EQ(m.status, c.status) << c.name << ": " << m.display;
    EXPECT_NE(proposal(m, c.proposed), std::nullopt) << c.name << ": " << m.display;
    EXPECT_TRUE(m.display.ends_with(c.ends_with)) << c.name << ": " << m.display;
    EXPECT_TRUE(m.pos >= 0.04f && m.pos <= 0.96f) << c.name;
  }
  // A lower cheek deep in shadow is left out, so its side is not read as darker than the other.
  vz::test_graph::Picture hollow = base;
  paint_disc(hollow, face[425], 1.5f * r0, {20, 15, 12});
  const Metric m = metric(face_analysis(hollow.rgba, 640, 480, face, {}, 0), "lighting_balance");
  EXPECT_EQ(m.display, even.display);
  EXPECT_EQ(m.status, even.status);
}

TEST(AnalysisTeeth, OnlyLightSamplesThatAreNotRedCountAsTeeth) {
  const Landmarks face = synthetic_landmarks();
  const vz::test_graph::Picture closed = vz::test_graph::painted_face(face, 640, 480);
  const float r0 = measured(face, {}, closed.rgba, 640, 480).r0;
  auto with_teeth = [&](std::array<uint8_t, 3> colour) {
    vz::test_graph::Picture p = closed;
    for (auto [a, b] : {std::pair{13, 14}, {82, 87}, {312, 317}}) {
      paint_disc(p, midpoint(face[a], face[b]), 1.5f * r0, colour);
    }
    return metric(face_analysis(p.rgba, 640, 480, face, {}, 0), "teeth_whiteness");
  };
  // The painted mouth is dark: nothing counts and the closed mouth reads as fine.
  const Metric shut = metric(face_analysis(closed.rgba, 640, 480, face, {}, 0), "teeth_whiteness");
  EXPECT_NEAR(shut.value, 80.25f, 1e-3f);
  EXPECT_EQ(shut.status, "in_range");
  const Metric white = with_teeth({250, 250, 246});
  const Metric yellow = with_teeth({236, 214, 120});
  const Metric gums = with_teeth({230, 120, 130});  // light but red: not teeth
  EXPECT_GT(white.value, 85.0f);
  EXPECT_EQ(white.status, "in_range");
  EXPECT_LT(yellow.value, white.value - 10.0f);
  EXPECT_NE(proposal(yellow, "skin.teeth.whiten"), std::nullopt);
  EXPECT_NEAR(gums.value, 80.25f, 1e-3f);
}

TEST(AnalysisTabs, FourListsInKeyOrderBuiltFromTheMetricsGuides) {
  const Landmarks face = synthetic_landmarks();
  const vz::test_graph::Picture picture = vz::test_graph::painted_face(face, 640, 480);
  for (const bool with_picture : {true, false}) {
    const std::span<const uint8_t> pixels = with_picture ? std::span<const uint8_t>(picture.rgba)
                                                         : std::span<const uint8_t>();
    const FaceReport report = face_analysis(pixels, 640, 480, face, {}, 0);
    const FaceMeasures m = measured(face, {}, pixels).m;
    const auto& tabs = report.tab_overlays;
    ASSERT_EQ(tabs.size(), 4u);
    // Guides kept from the metrics come first, then the tab's own items.
    EXPECT_EQ(tabs.at("proportions").size(), metric(report, "facial_thirds").overlays.size() + 1);
    EXPECT_EQ(tabs.at("eyes").size(), metric(report, "canthal_tilt").overlays.size() + 3);
    EXPECT_EQ(tabs.at("contours").size(), 10u);
    EXPECT_EQ(tabs.at("harmony").size(), 6u);
    EXPECT_EQ(tabs.at("proportions").back().label, "fWHR " + fixed(m.width_height_ratio, 2));
    EXPECT_EQ(tabs.at("eyes")[tabs.at("eyes").size() - 3].label, "ESR " + fixed(m.eye_spacing_ratio, 2));
    EXPECT_EQ(tabs.at("eyes").back().pts.size(), 16u);
    EXPECT_TRUE(tabs.at("eyes").back().closed);
    EXPECT_EQ(tabs.at("contours")[8].pts.size(), 21u);
    EXPECT_EQ(tabs.at("contours").back().text, fixed(m.gonial_angle_deg, 0) + "° JAW");
    EXPECT_EQ(tabs.at("harmony")[4].text, "HARMONY " + fixed(m.anchor_fit_pct, 1) + "%");
    EXPECT_EQ(tabs.at("harmony")[5].text, "CONTRAST " + fixed(m.facial_contrast, 1) + "%");
    // The metrics keep their own guides.
    EXPECT_EQ(metric(report, "ogee_cheekbone").overlays.size(), 8u);
  }
  const std::string text = report_json(face_analysis({}, 640, 480, face, {}, 0));
  const auto parsed = vz::core::parse_json(text);
  ASSERT_TRUE(parsed);
  std::vector<std::string> keys;
  for (const auto& [key, value] : (*parsed)["tab_overlays"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"contours", "eyes", "harmony", "proportions"}));
}

TEST(AnalysisReport, JsonFormIsStableOrderedAndWritesNonFiniteAsNull) {
  const Landmarks face = synthetic_landmarks();
  const vz::test_graph::Picture picture = vz::test_graph::painted_face(face, 640, 480);
  const LookParams look = look_from_json(R"({"face.eyes.tilt": 10, "face.jaw.width": 30})");
  const FaceReport report = face_analysis(picture.rgba, picture.width, picture.height, face, look, 1);
  const std::string text = report_json(report);
  EXPECT_EQ(text, report_json(face_analysis(picture.rgba, picture.width, picture.height, face, look, 1)));
  auto parsed = vz::core::parse_json(text);
  ASSERT_TRUE(parsed) << text;
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"anchor_id", "profile", "pose", "view", "crop", "tab_overlays", "metrics",
                                            "presets", "traits"}));
  EXPECT_EQ((*parsed)["profile"], "feminine");
  EXPECT_TRUE((*parsed)["presets"]["balanced"].begin()->is_number_integer());

  FaceReport forced;
  Metric m;
  m.id = "x";
  m.value = 0.7f;
  m.pos = kNaN;
  m.overlays.push_back(measure({kNaN, 0.5f}, {0.7f, std::numeric_limits<float>::infinity()}));
  m.overlays.push_back(measure({0.1f, 0.2f}, {0.3f, 0.4f}, "L"));
  forced.metrics.push_back(m);
  const std::string small = report_json(forced);
  EXPECT_NE(small.find(R"("value":0.7,)"), std::string::npos) << small;
  EXPECT_NE(small.find(R"("pos":null)"), std::string::npos) << small;
  EXPECT_NE(small.find(R"("a":[null,0.5],"b":[0.7,null]})"), std::string::npos) << small;
  EXPECT_NE(small.find(R"("label":"L")"), std::string::npos) << small;
  EXPECT_EQ(small.find("describe"), std::string::npos) << small;
}

// The report as text, against its golden file; VZ_WRITE_GOLDEN=1 rewrites the file after a
// deliberate change.
void expect_golden_report(const std::string& text, const char* file) {
  const std::filesystem::path golden = std::filesystem::path(VZ_GRAPH_GOLDEN_DIR) / file;
  if (std::getenv("VZ_WRITE_GOLDEN")) std::ofstream(golden, std::ios::binary) << text;
  std::ifstream in(golden, std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(text, expected.str()) << file;
}

// One report, byte for byte: a change in any measure, text, gauge or number spelling shows here.
TEST(AnalysisReport, GoldenReportOfThePaintedFace) {
  const Landmarks face = synthetic_landmarks();
  vz::test_graph::Picture picture = vz::test_graph::painted_face(face, 640, 480);
  const float r0 = measured(face, {}, picture.rgba).r0;
  paint_disc(picture, face[330], 2 * r0, {170, 128, 104});                 // a shaded cheek
  paint_disc(picture, midpoint(face[13], face[14]), r0, {238, 230, 200});  // teeth
  const LookParams look =
      look_from_json(R"({"face.eyes.tilt": 10, "face.jaw.width": -30, "face.nose.width": -20, "skin.teeth.whiten": 15,)"
                     R"( "light.brightness": -25, "light.warmth": 12, "skin.retouch.fixshadow": 20})");
  expect_golden_report(report_json(face_analysis(picture.rgba, 640, 480, face, look, 1)) + "\n", "face_report.json");
}

// The same on faces where the rules that a frontal, symmetric, evenly painted face leaves at their
// limits show their values: turned and tilted (the pitch correction of every vertical measure),
// one side drawn larger and higher (symmetry), blotched skin (evenness), for each profile.
TEST(AnalysisReport, GoldenReportsOfTurnedTiltedAndUnevenFaces) {
  struct Case {
    const char* file;
    float yaw, pitch;
    uint8_t profile;
  };
  for (const Case& c :
       {Case{"face_report_turned.json", 14.0f, 11.0f, 0}, Case{"face_report_tilted.json", -6.0f, -16.0f, 2}}) {
    SCOPED_TRACE(c.file);
    Landmarks face = turned_face(c.yaw, c.pitch);
    // The face's right side (larger x on the picture) a little wider and higher than its left.
    const float centre = face[1].x;
    for (Vec2& point : face) {
      if (point.x <= centre) continue;
      point.x = centre + 1.06f * (point.x - centre);
      point.y -= 2.5f;
    }
    vz::test_graph::Picture picture = vz::test_graph::painted_face(face, 640, 480);
    const float r0 = measured(face, {}, picture.rgba, 640, 480, c.profile).r0;
    paint_disc(picture, face[50], 1.5f * r0, {236, 150, 140});   // a flushed cheek
    paint_disc(picture, face[280], 1.5f * r0, {200, 170, 150});  // a paler one
    paint_disc(picture, face[151], 1.2f * r0, {214, 160, 120});  // a warmer forehead
    paint_disc(picture, face[101], r0, {150, 110, 95});          // a shadow under the eye
    const LookParams look = look_from_json(R"({"skin.smooth.even": 20, "face.balance.symmetry": 10})");
    expect_golden_report(report_json(face_analysis(picture.rgba, 640, 480, face, look, c.profile)) + "\n", c.file);
  }
}

// Hostile landmarks and pictures still give a complete report with bounded gauges.
TEST(AnalysisReport, HostileInputsGiveACompleteReport) {
  std::mt19937 random(2026);
  std::uniform_real_distribution<float> anywhere(-2000.0f, 2000.0f);
  const std::set<std::string> words = {"in_range", "near", "adjust"};
  struct Input {
    Landmarks points;
    std::vector<uint8_t> picture;
    uint32_t w, h;
  };
  std::vector<Input> inputs;
  Landmarks equal;
  equal.fill({100, 100});
  Landmarks nan_points;
  nan_points.fill({kNaN, kNaN});
  Landmarks huge;
  for (std::size_t i = 0; i < huge.size(); ++i) huge[i] = {i % 2 ? 1e30f : -1e30f, i % 3 ? 1e30f : -1e30f};
  inputs.push_back({equal, {}, 0, 0});
  inputs.push_back({nan_points, std::vector<uint8_t>(640 * 480 * 4, 90), 640, 480});
  inputs.push_back({huge, std::vector<uint8_t>(4, 200), 1, 1});
  inputs.push_back({synthetic_landmarks(), std::vector<uint8_t>(1000, 200), 640, 480});  // short picture
  for (int round = 0; round < 20; ++round) {
    Landmarks r;
    for (Vec2& p : r) p = {anywhere(random), anywhere(random)};
    if (round % 4 == 0) r[random() % r.size()] = {kNaN, 1e30f};
    inputs.push_back({r, std::vector<uint8_t>(320 * 240 * 4, static_cast<uint8_t>(round * 12)), 320, 240});
  }
  const LookParams look =
      look_from_json(R"({"face.eyes.pupils": 100, "face.jaw.width": -50, "skin.smooth.even": 1e30})");
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Input& in = inputs[i];
    const FaceReport report = face_analysis(in.picture, in.w, in.h, in.points, look, static_cast<uint8_t>(i % 3));
    EXPECT_EQ(report.metrics.size(), 26u) << i;
    for (const Metric& m : report.metrics) {
      EXPECT_TRUE(words.contains(m.status)) << i << " " << m.id;
      EXPECT_TRUE(m.pos >= 0.04f && m.pos <= 0.96f) << i << " " << m.id << " " << m.pos;
      EXPECT_TRUE(m.target_lo >= 0.04f && m.target_hi <= 0.96f) << i << " " << m.id;
    }
    EXPECT_EQ(report.presets.size(), 4u);
    EXPECT_TRUE(vz::core::parse_json(report_json(report))) << i;
  }
}

}  // namespace
