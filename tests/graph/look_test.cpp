#include "vz/graph/look.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "vz/test_graph/synthetic_face.h"

namespace {

using namespace vz::graph;

LookParams look_of(std::string_view json) { return vz::test_graph::look_from_json(json); }

Vec3 hex(const char* text) { return *srgb_hex_to_linear(text); }

Vec3 oklab_reference(Vec3 c) {
  // The published Oklab transform in double precision, as an independent check of the float one.
  const double l = std::cbrt(0.4122214708 * c.x + 0.5363325363 * c.y + 0.0514459929 * c.z);
  const double m = std::cbrt(0.2119034982 * c.x + 0.6806995451 * c.y + 0.1073969566 * c.z);
  const double s = std::cbrt(0.0883024619 * c.x + 0.2817188376 * c.y + 0.6299787005 * c.z);
  return {float(0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s),
          float(1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s),
          float(0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s)};
}

TEST(LookParams, KeepsOrderAndRemovesBySwapping) {
  LookParams look = look_of(R"({"a": 1, "b": 2, "c": 3})");
  look.set("b", 20);
  ASSERT_TRUE(look.remove("a"));
  EXPECT_FALSE(look.remove("a"));
  ASSERT_EQ(look.size(), 2u);
  EXPECT_EQ(look.entries()[0].first, "c");
  EXPECT_EQ(look.entries()[1].first, "b");
  EXPECT_EQ(*look.find("b"), 20);
  EXPECT_EQ(look, look_of(R"({"b": 20, "c": 3})"));
  EXPECT_FALSE(look == look_of(R"({"b": 20.0, "c": 3})"));
  EXPECT_FALSE(look == look_of(R"({"b": 20})"));
  EXPECT_FALSE(look.contains("b "));
}

TEST(LookReading, AmountsShadesChoicesAndSwitches) {
  struct Row {
    const char* look;
    std::function<float(const ResolvedLook&)> field;
    float expected;
  };
  auto lips = [](const ResolvedLook& l) { return l.lips; };
  auto shade_present = [](Shade ResolvedLook::*shade) {
    return [shade](const ResolvedLook& l) { return float((l.*shade).present); };
  };
  auto same_colour = [](Shade ResolvedLook::*shade, const char* hex_text) {
    return [shade, hex_text](const ResolvedLook& l) {
      return float((l.*shade).present && (l.*shade).colour == hex(hex_text));
    };
  };
  auto liner_style = [](const ResolvedLook& l) { return float(l.liner_style); };
  auto brow_shape = [](const ResolvedLook& l) { return float(l.brow_shape); };
  const Row rows[] = {
      {R"({"makeup.lips.amount": 150})", lips, 1.0f},
      {R"({"makeup.lips.amount": -250})", lips, -1.0f},
      {R"({"makeup.lips.amount": "60"})", lips, 0.0f},
      {R"({"makeup.lips.amount": 42.5})", lips, 0.425f},
      {R"({"makeup.lips.shade": "#c48a7a"})", same_colour(&ResolvedLook::lips_shade, "#C48A7A"), 1},
      {R"({"makeup.lips.shade": "nude"})", same_colour(&ResolvedLook::lips_shade, "#C48A7A"), 1},
      {R"({"makeup.lips.shade": "Nude"})", shade_present(&ResolvedLook::lips_shade), 0},
      {R"({"makeup.lips.shade": "#C48A7"})", shade_present(&ResolvedLook::lips_shade), 0},
      {R"({"makeup.lips.shade": "#C48A7G"})", shade_present(&ResolvedLook::lips_shade), 0},
      {R"({"makeup.lips.shade": 5})", shade_present(&ResolvedLook::lips_shade), 0},
      {R"({"makeup.blush.shade": "coral"})", same_colour(&ResolvedLook::blush_shade, "#F08470"), 1},
      {R"({"makeup.lips.shade": "coral"})", same_colour(&ResolvedLook::lips_shade, "#E0695A"), 1},
      {R"({"makeup.lashes.shade": "navy"})", same_colour(&ResolvedLook::lashes_shade, "#1F2A4D"), 1},
      {R"({"makeup.lenses.shade": "blue"})", same_colour(&ResolvedLook::lenses_shade, "#5C86B8"), 1},
      // An unusable shade falls back to the preset's; a present amount wins even when unusable.
      {R"({"makeup.style.preset": "softglam", "makeup.blush.shade": "sky"})",
       same_colour(&ResolvedLook::blush_shade, "#D67A86"), 1},
      {R"({"makeup.style.preset": "clean", "makeup.style.amount": 100})",
       same_colour(&ResolvedLook::lips_shade, "#C25B6E"), 1},
      {R"({"makeup.style.preset": "evening", "makeup.style.amount": 100})",
       same_colour(&ResolvedLook::blush_shade, "#B2506B"), 1},
      {R"({"makeup.style.preset": "softglam", "makeup.style.amount": 100, "makeup.lips.amount": "x"})", lips, 0},
      {R"({"makeup.style.preset": "Softglam", "makeup.style.amount": 100})", lips, 0},
      {R"({"makeup.liner.style": "Wing"})", liner_style, kLinerThin},
      {R"({"makeup.liner.style": "bold"})", liner_style, kLinerThin},
      {R"({"makeup.liner.style": 2})", liner_style, kLinerThin},
      {R"({"makeup.liner.style": "puppy"})", liner_style, kLinerPuppy},
      {R"({})", liner_style, kLinerSmudged},
      {R"({"makeup.style.preset": "clean"})", liner_style, kLinerThin},
      {R"({"makeup.brows.shape": "natural"})", brow_shape, kBrowNatural},
      {R"({"makeup.brows.shape": "curvy"})", brow_shape, kBrowNatural},
      {R"({"makeup.brows.shape": "soft"})", brow_shape, kBrowSoft},
      {R"({"makeup.style.preset": "editorial"})", brow_shape, kBrowStraight},
      {R"({"makeup.lashes.style": "doll"})", [](const ResolvedLook& l) { return float(l.lash_style); }, kLashDoll},
      {R"({"skin.wrinkles.amount": 60, "skin.wrinkles.laugh": 1, "skin.wrinkles.crows": true})",
       [](const ResolvedLook& l) { return l.laugh; }, 0.0f},
      {R"({"skin.wrinkles.amount": 60, "skin.wrinkles.laugh": 1, "skin.wrinkles.crows": true})",
       [](const ResolvedLook& l) { return l.crows; }, 0.6f},
      {R"({"skin.retouch.contrast": -40})", [](const ResolvedLook& l) { return l.contrast; }, 0.0f},
      {R"({"face.eyes.contact": 100})", [](const ResolvedLook& l) { return l.eye_contact; }, 1.0f},
      {R"({"debug.masks": true})", [](const ResolvedLook& l) { return float(l.debug_masks); }, 1},
      {R"({"debug.masks": "true"})", [](const ResolvedLook& l) { return float(l.debug_masks); }, 0},
      {R"({"face.eyes.tilt": -30})", [](const ResolvedLook& l) { return l.face[kEyesTilt]; }, -0.3f},
      {R"({"face.neck.width": 1000})", [](const ResolvedLook& l) { return l.face[kNeckWidth]; }, 1.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.look);
    EXPECT_FLOAT_EQ(row.field(resolve_look(look_of(row.look))), row.expected);
  }
}

TEST(LookReading, Strokes) {
  const LookParams look = look_of(R"({"face.liquify.strokes": [
      {"size": 0, "points": [[0, 0], [1, 1]]},
      {"size": 0.1, "points": [[0.5, 0.5]]},
      {"size": 0.1, "points": {"a": [0, 0]}},
      {"size": "1", "points": [[0, 0], [1, 1]]},
      "stroke",
      {"size": 0.2, "points": [[3], ["a", 2], [0.1, 0.2, 9], [0.3, 0.4]], "colour": "red"},
      {"size": 1e300, "points": [[0, 0], [1, 1]]}
    ], "skin.wrinkles.strokes": {"size": 1}})");
  const ResolvedLook l = resolve_look(look);
  ASSERT_EQ(l.liquify_strokes.size(), 1u);
  EXPECT_FLOAT_EQ(l.liquify_strokes[0].size, 0.2f);
  ASSERT_EQ(l.liquify_strokes[0].points.size(), 2u);
  EXPECT_EQ(l.liquify_strokes[0].points[0], (Vec2{0.1f, 0.2f}));
  EXPECT_EQ(l.liquify_strokes[0].points[1], (Vec2{0.3f, 0.4f}));
  EXPECT_TRUE(l.paint_strokes.empty());
  EXPECT_EQ(l.paint, 0.0f);
}

TEST(LookResolution, PresetsBoundsAndFinish) {
  struct Row {
    const char* look;
    std::function<float(const ResolvedLook&)> field;
    float expected;
  };
  auto f = [](float ResolvedLook::*field) { return [field](const ResolvedLook& l) { return l.*field; }; };
  const Row rows[] = {
      {R"({"makeup.style.preset": "softglam", "makeup.style.amount": 100, "makeup.lips.amount": 0})",
       f(&ResolvedLook::lips), 0.0f},
      {R"({"makeup.style.preset": "softglam", "makeup.style.amount": 100})", f(&ResolvedLook::lips), 0.6f},
      {R"({"makeup.style.preset": "bare", "makeup.style.amount": -100})", f(&ResolvedLook::lips), -0.35f},
      {R"({"makeup.style.preset": "bare", "makeup.style.amount": -100})", f(&ResolvedLook::blemish), 0.0f},
      {R"({"skin.retouch.onetouch": 100})", f(&ResolvedLook::cleanse), 0.4f},
      {R"({"skin.retouch.onetouch": 100})", f(&ResolvedLook::fixtone), 0.4f},
      {R"({"skin.retouch.onetouch": 100})", f(&ResolvedLook::fixshadow), 0.3f},
      {R"({"skin.retouch.onetouch": 100})", f(&ResolvedLook::antiglare), 0.3f},
      {R"({"skin.retouch.onetouch": 100})", f(&ResolvedLook::structure), 0.12f},
      {R"({"skin.retouch.onetouch": 100})", f(&ResolvedLook::dark_circles), 0.35f},
      {R"({"skin.retouch.onetouch": 100})", f(&ResolvedLook::blemish), 0.5f},
      {R"({"skin.retouch.onetouch": 100})", f(&ResolvedLook::even), 0.45f},
      {R"({"skin.retouch.onetouch": 100})", f(&ResolvedLook::pores), 0.5f},
      {R"({"skin.retouch.onetouch": 100})", f(&ResolvedLook::glow), 0.25f},
      {R"({"makeup.style.preset": "douyin", "makeup.style.amount": 50})", f(&ResolvedLook::blemish), 0.14f},
      {R"({"makeup.style.preset": "douyin", "makeup.style.amount": 50})", f(&ResolvedLook::even), 0.175f},
      {R"({"makeup.style.preset": "douyin", "makeup.style.amount": 50})", f(&ResolvedLook::pores), 0.175f},
      {R"({"makeup.style.preset": "douyin", "makeup.style.amount": 50})", f(&ResolvedLook::glow), 0.2f},
      {R"({"light.saturation": 100})", f(&ResolvedLook::saturation), 0.38f},
      {R"({"light.saturation": 50, "skin.retouch.bw": 100})", f(&ResolvedLook::saturation), -0.5f},
      {R"({"skin.retouch.bw": 100})", f(&ResolvedLook::saturation), -1.0f},
      {R"({"skin.retouch.cooldown": -50, "light.warmth": 40})", f(&ResolvedLook::cool), -0.4f},
      {R"({"skin.retouch.cooldown": 100, "light.warmth": -100})", f(&ResolvedLook::cool), 2.0f},
      {R"({"skin.smooth.even": -50})", f(&ResolvedLook::even), 0.0f},
      {R"({"skin.retouch.cleanse": -50, "skin.retouch.onetouch": -100})", f(&ResolvedLook::cleanse), -0.4f},
      {R"({"skin.wrinkles.amount": 60, "skin.wrinkles.laugh": true})", f(&ResolvedLook::laugh), 0.6f},
      {R"({"skin.wrinkles.amount": 60, "skin.wrinkles.laugh": true})", f(&ResolvedLook::neck), 0.0f},
      {R"({"skin.wrinkles.amount": 60})", f(&ResolvedLook::forehead), 0.6f},
      {R"({"skin.wrinkles.amount": 60})", f(&ResolvedLook::neck), 0.6f},
      {R"({"skin.wrinkles.strokes": [{"size": 0.1, "points": [[0, 0], [1, 1]]}]})", f(&ResolvedLook::paint), 0.9f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.look);
    EXPECT_NEAR(row.field(resolve_look(look_of(row.look))), row.expected, 1e-6);
  }
}

TEST(LookResolution, NeutralTests) {
  struct Row {
    const char* look;
    bool look_neutral;
    bool makeup_neutral;
    bool finish;
  };
  const Row rows[] = {
      {R"({})", true, true, false},
      {R"({"makeup.style.preset": "evening"})", true, true, false},
      {R"({"makeup.lenses.amount": 80})", true, true, false},
      {R"({"makeup.lenses.amount": 80, "makeup.lenses.shade": "green"})", true, false, false},
      {R"({"makeup.lips.amount": 50})", true, true, false},
      {R"({"light.brightness": 30})", true, true, true},
      {R"({"skin.retouch.onetouch": 100})", true, false, true},
      {R"({"skin.wrinkles.strokes": [{"size": 0.1, "points": [[0, 0], [1, 1]]}]})", true, false, false},
      {R"({"face.eyes.contact": 100})", true, true, false},
      {R"({"debug.masks": true})", true, false, false},
      {R"({"face.nose.tip": 1})", false, true, false},
      {R"({"makeup.liner.amount": 40})", true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.look);
    const ResolvedLook l = resolve_look(look_of(row.look));
    EXPECT_EQ(look_is_neutral(l.face), row.look_neutral);
    EXPECT_EQ(makeup_is_neutral(l), row.makeup_neutral);
    EXPECT_EQ(has_whole_frame_finish(l), row.finish);
  }
  const ResolvedLook evening = resolve_look(look_of(R"({"makeup.style.preset": "evening"})"));
  EXPECT_TRUE(evening.lips_shade.present && evening.blush_shade.present && evening.brows_shade.present);
  EXPECT_EQ(evening.liner_style, kLinerSmudged);
  EXPECT_EQ(evening.lash_style, kLashVolume);
  EXPECT_EQ(evening.brow_shape, kBrowNatural);
}

void expect_vec(const Vec4& got, Vec4 want, const char* name) {
  SCOPED_TRACE(name);
  EXPECT_NEAR(got.x, want.x, 1e-5);
  EXPECT_NEAR(got.y, want.y, 1e-5);
  EXPECT_NEAR(got.z, want.z, 1e-5);
  EXPECT_NEAR(got.w, want.w, 1e-5);
}

Vec4 lab4(const char* hex_text, float w) {
  const Vec3 c = oklab_reference(hex(hex_text));
  return {c.x, c.y, c.z, w};
}

TEST(LookUniforms, SoftglamAtFullStrength) {
  Uniforms u;
  write_look_uniforms(resolve_look(look_of(R"({"makeup.style.preset": "softglam", "makeup.style.amount": 100})")), 1.0f,
                      u);
  expect_vec(u.lips, lab4("#9C6577", 0.6f), "lips");
  expect_vec(u.blush, lab4("#D67A86", 0.4f), "blush");
  expect_vec(u.brows, lab4("#6B4A33", 0.35f), "brows");
  expect_vec(u.brows2, {0, 1, 0, 0}, "brows2");
  expect_vec(u.contour, {0.45f, 0.45f, 0, 0}, "contour");
  expect_vec(u.liner, {1, 0.5f, 2, 0.6f}, "liner");
  expect_vec(u.liner_c, {0.16f, 0, 0, 0}, "liner_c");
  expect_vec(u.lash_c, {0.14f, 0, 0, 0}, "lash_c");
  expect_vec(u.smth, {0.22f, 0.275f, 0.275f, 0}, "smth");
  expect_vec(u.tone, {0, 0, 0, 0}, "tone");
}

TEST(LookUniforms, FadeAndAbsentShades) {
  Uniforms u;
  // douyin at 50 under a half fade: faded make-up, unfaded whole-frame finish.
  write_look_uniforms(
      resolve_look(look_of(R"({"makeup.style.preset": "douyin", "makeup.style.amount": 50, "light.brightness": 40})")),
      0.5f, u);
  expect_vec(u.lips, lab4("#B3202E", 0.5f * 0.3f), "lips");
  expect_vec(u.blush, lab4("#EE8FA6", 0.5f * 0.25f), "blush");
  expect_vec(u.smth, {0.5f * 0.14f, 0.5f * 0.175f, 0.5f * 0.175f, 0}, "smth");
  expect_vec(u.tone, {0, 0, 0.5f * 0.2f, 0}, "tone");
  expect_vec(u.liner, {2, 0.5f * 0.25f, 3, 0.5f * 0.3f}, "liner");
  expect_vec(u.contour, {0, 0.5f * 0.25f, 0, 0}, "contour");
  expect_vec(u.retouch2, {0, 0, 0, 0.4f}, "retouch2");

  Uniforms lens;
  write_look_uniforms(resolve_look(look_of(R"({"makeup.lenses.amount": 80, "makeup.brows.darkness": 50,
      "makeup.liner.amount": 30, "makeup.lashes.amount": 20, "makeup.lashes.shade": "plum"})")),
                      1.0f, lens);
  expect_vec(lens.lens, {0, 0, 0, 0}, "lens without a shade");
  expect_vec(lens.brows, {0, 0, 0, 0.5f}, "brows without a shade keep their darkness");
  expect_vec(lens.brows2, {0, 0, 0, 0}, "brows2");
  expect_vec(lens.liner_c, {0.16f, 0, 0, 0}, "liner_c near-black");
  expect_vec(lens.lash_c, lab4("#5E2A44", 0), "lash_c");
  expect_vec(lens.liner, {3, 0.3f, 0, 0.2f}, "liner");

  Uniforms bw;
  write_look_uniforms(resolve_look(look_of(R"({"skin.retouch.bw": 100, "debug.masks": true,
      "skin.retouch.contrast": 50})")),
                      0.25f, bw);
  expect_vec(bw.retouch1, {0, 0, 0, -1}, "retouch1");
  expect_vec(bw.blush2, {0.125f, 1, 0, 0}, "blush2");
}

TEST(Colour, OklabAndTransferCurves) {
  const Vec3 white = oklab({1, 1, 1});
  EXPECT_NEAR(white.x, 1.0f, 1e-4);
  EXPECT_NEAR(white.y, 0.0f, 1e-4);
  EXPECT_NEAR(white.z, 0.0f, 1e-4);
  for (Vec3 c : {Vec3{0.2f, 0.5f, 0.8f}, Vec3{1, 0, 0}, Vec3{0.01f, 0.02f, 0.9f}}) {
    const Vec3 back = unoklab(oklab(c));
    EXPECT_NEAR(back.x, c.x, 1e-4);
    EXPECT_NEAR(back.y, c.y, 1e-4);
    EXPECT_NEAR(back.z, c.z, 1e-4);
  }
  for (float v : {0.0f, 0.02f, 0.5f, 1.0f}) EXPECT_NEAR(to_srgb(to_lin(v)), v, 1e-5);
  EXPECT_NEAR(to_srgb(2.0f), 1.0f, 1e-6);
  EXPECT_EQ(to_srgb(-1.0f), 0.0f);
  EXPECT_NEAR(hex("#808080").x, 0.2158605f, 1e-6);
}

}  // namespace
