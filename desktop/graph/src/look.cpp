#include "vz/graph/look.h"

#include <algorithm>
#include <cmath>

namespace vz::graph {
namespace {

constexpr std::array<std::string_view, 8> kPresetWords = {"none",   "bare",     "clean",   "softglam",
                                                          "douyin", "coquette", "evening", "editorial"};
constexpr std::array<std::string_view, 4> kLinerWords = {"thin", "wing", "puppy", "smudged"};
constexpr std::array<std::string_view, 4> kLashWords = {"natural", "curled", "volume", "doll"};
constexpr std::array<std::string_view, 4> kBrowWords = {"natural", "straight", "arched", "soft"};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Shade table_shade(std::span<const ShadeEntry> table, std::string_view name) {
  if (name.empty()) return {};
  for (const ShadeEntry& entry : table) {
    if (entry.name == name) {
      if (auto colour = srgb_hex_to_linear(entry.hex)) return {1, *colour};
    }
  }
  return {};
}

// A present key always wins over the preset, even when its value reads as 0.
float amount_or(const LookParams& look, std::string_view key, float preset_value) {
  const JsonValue* value = look.find(key);
  return value != nullptr ? amount_of(value) : preset_value;
}

float max3(float a, float b, float c) { return std::max(a, std::max(b, c)); }

}  // namespace

float amount_of(const JsonValue* value) {
  if (value == nullptr || !value->is_number()) return 0.0f;
  const double n = value->get<double>();
  if (std::isnan(n)) return 0.0f;
  return static_cast<float>(std::clamp(n / 100.0, -1.0, 1.0));
}

float read_amount(const LookParams& look, std::string_view key) { return amount_of(look.find(key)); }

float read_floored_amount(const LookParams& look, std::string_view key) {
  return std::max(read_amount(look, key), 0.0f);
}

bool read_switch(const LookParams& look, std::string_view key) {
  const JsonValue* value = look.find(key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::size_t read_choice(const LookParams& look, std::string_view key, std::span<const std::string_view> words,
                        std::size_t default_index, std::size_t fallback_index) {
  const JsonValue* value = look.find(key);
  if (value == nullptr) return fallback_index;
  if (!value->is_string()) return default_index;
  const std::string& text = value->get_ref<const std::string&>();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == text) return i;
  }
  return default_index;
}

std::optional<Vec3> srgb_hex_to_linear(std::string_view hex) {
  if (hex.size() != 7 || hex[0] != '#') return std::nullopt;
  float channel[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = hex_digit(hex[1 + 2 * i]), lo = hex_digit(hex[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const float c = static_cast<float>(hi * 16 + lo) / 255.0f;
    channel[i] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  }
  return Vec3{channel[0], channel[1], channel[2]};
}

Shade shade_from_key(const LookParams& look, std::string_view key, std::span<const ShadeEntry> table) {
  const JsonValue* value = look.find(key);
  if (value == nullptr || !value->is_string()) return {};
  const std::string& text = value->get_ref<const std::string&>();
  if (auto colour = srgb_hex_to_linear(text)) return {1, *colour};
  return table_shade(table, text);
}

std::optional<Stroke> next_stroke(const JsonValue& element) {
  if (!element.is_object()) return std::nullopt;
  auto size = element.find("size");
  if (size == element.end() || !size->is_number()) return std::nullopt;
  auto points = element.find("points");
  if (points == element.end() || !points->is_array()) return std::nullopt;
  Stroke stroke;
  stroke.size = static_cast<float>(size->get<double>());
  for (const JsonValue& point : *points) {
    if (!point.is_array() || point.size() < 2 || !point[0].is_number() || !point[1].is_number()) continue;
    const Vec2 p{static_cast<float>(point[0].get<double>()), static_cast<float>(point[1].get<double>())};
    // Numbers beyond the float range would put infinities into the meshes.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    stroke.points.push_back(p);
  }
  if (stroke.points.size() < 2 || !(stroke.size > 0.0f) || !std::isfinite(stroke.size)) return std::nullopt;
  return stroke;
}

namespace {

void read_strokes(const LookParams& look, std::string_view key, std::vector<Stroke>& out) {
  out.clear();
  const JsonValue* value = look.find(key);
  if (value == nullptr || !value->is_array()) return;
  for (const JsonValue& element : *value) {
    if (auto stroke = next_stroke(element)) out.push_back(std::move(*stroke));
  }
}

}  // namespace

std::vector<Stroke> strokes_from_key(const LookParams& look, std::string_view key) {
  std::vector<Stroke> strokes;
  read_strokes(look, key, strokes);
  return strokes;
}

FaceParams read_face_params(const LookParams& look) {
  FaceParams params;
  for (std::size_t i = 0; i < kFaceParamCount; ++i) params[i] = read_amount(look, kFaceParamKeys[i]);
  return params;
}

ResolvedLook resolve_look(const LookParams& look) {
  ResolvedLook out;
  resolve_look(look, out);
  return out;
}

void resolve_look(const LookParams& look, ResolvedLook& out) {
  const StylePresetRow& p = STYLE_PRESETS[read_choice(look, "makeup.style.preset", kPresetWords, 0, 0)];
  const float a = read_amount(look, "makeup.style.amount");

  out.lips_shade = shade_from_key(look, "makeup.lips.shade", LIP_SHADES);
  if (!out.lips_shade.present) out.lips_shade = table_shade(LIP_SHADES, p.lip_shade);
  out.lips = amount_or(look, "makeup.lips.amount", p.lips * a);
  out.shine = amount_or(look, "makeup.lips.shine", p.shine * a);

  out.blush_shade = shade_from_key(look, "makeup.blush.shade", BLUSH_SHADES);
  if (!out.blush_shade.present) out.blush_shade = table_shade(BLUSH_SHADES, p.blush_shade);
  out.blush = amount_or(look, "makeup.blush.amount", p.blush * a);

  out.contour = amount_or(look, "makeup.contour.shade", p.contour * a);
  out.highlight = amount_or(look, "makeup.contour.highlight", p.highlight * a);

  out.liner_shade = shade_from_key(look, "makeup.liner.shade", LINER_SHADES);
  out.liner_style = static_cast<LinerStyle>(read_choice(look, "makeup.liner.style", kLinerWords, 0, p.liner_style));
  out.liner = amount_or(look, "makeup.liner.amount", p.liner * a);

  out.lashes_shade = shade_from_key(look, "makeup.lashes.shade", LINER_SHADES);
  out.lash_style = static_cast<LashStyle>(read_choice(look, "makeup.lashes.style", kLashWords, 0, p.lash_style));
  out.lashes = amount_or(look, "makeup.lashes.amount", p.lashes * a);

  out.brows_shade = shade_from_key(look, "makeup.brows.shade", BROW_SHADES);
  if (!out.brows_shade.present) out.brows_shade = table_shade(BROW_SHADES, p.brow_shade);
  out.brow_shape = static_cast<BrowShape>(read_choice(look, "makeup.brows.shape", kBrowWords, 0, p.brow_shape));
  out.brows = amount_or(look, "makeup.brows.darkness", p.brows * a);

  out.lenses_shade = shade_from_key(look, "makeup.lenses.shade", LENS_SHADES);
  out.lenses = read_amount(look, "makeup.lenses.amount");

  const float w = read_amount(look, "skin.wrinkles.amount");
  const bool laugh = read_switch(look, "skin.wrinkles.laugh");
  const bool crows = read_switch(look, "skin.wrinkles.crows");
  const bool undereye = read_switch(look, "skin.wrinkles.undereye");
  const bool forehead = read_switch(look, "skin.wrinkles.forehead");
  const bool neck = read_switch(look, "skin.wrinkles.neck");
  const bool any_zone = laugh || crows || undereye || forehead || neck;
  out.laugh = !any_zone || laugh ? w : 0.0f;
  out.crows = !any_zone || crows ? w : 0.0f;
  out.undereye = !any_zone || undereye ? w : 0.0f;
  out.forehead = !any_zone || forehead ? w : 0.0f;
  out.neck = !any_zone || neck ? w : 0.0f;
  read_strokes(look, "skin.wrinkles.strokes", out.paint_strokes);
  out.paint = out.paint_strokes.empty() ? 0.0f : 0.9f;

  out.undertone = read_amount(look, "skin.tone.undertone");
  out.lightness = read_amount(look, "skin.tone.lightness");
  out.glow = read_amount(look, "skin.tone.glow");
  out.finish = read_amount(look, "skin.texture.finish");
  out.cleanse = read_amount(look, "skin.retouch.cleanse");
  out.fixtone = read_amount(look, "skin.retouch.fixtone");
  out.fixshadow = read_amount(look, "skin.retouch.fixshadow");
  out.antiglare = read_amount(look, "skin.retouch.antiglare");
  out.structure = read_amount(look, "skin.retouch.structure");
  out.brightness = read_amount(look, "light.brightness");
  out.dark_circles = read_amount(look, "skin.dark.circles");
  out.spots = read_amount(look, "skin.dark.spots");
  out.teeth = read_amount(look, "skin.teeth.whiten");
  out.eye_clarity = read_amount(look, "face.eyes.clarity");
  out.blemish = read_amount(look, "skin.smooth.blemish");
  out.even = read_amount(look, "skin.smooth.even");
  out.pores = read_amount(look, "skin.smooth.pores");
  out.contrast = read_floored_amount(look, "skin.retouch.contrast");
  out.sculpt = read_floored_amount(look, "skin.retouch.sculpt");
  out.eye_whiten = read_floored_amount(look, "skin.eyes.whiten");
  out.eye_contact = read_floored_amount(look, "face.eyes.contact");
  out.debug_masks = read_switch(look, "debug.masks");
  out.face = read_face_params(look);
  read_strokes(look, "face.liquify.strokes", out.liquify_strokes);

  out.cool = std::max(read_amount(look, "skin.retouch.cooldown"), 0.0f) - read_amount(look, "light.warmth");
  float s = std::clamp(read_amount(look, "light.saturation") - read_amount(look, "skin.retouch.bw"), -1.0f, 1.0f);
  if (s > 0.0f) s *= 0.38f;
  out.saturation = s;

  const float o = read_amount(look, "skin.retouch.onetouch");
  out.cleanse = std::max(out.cleanse, 0.4f * o);
  out.fixtone = std::max(out.fixtone, 0.4f * o);
  out.fixshadow = std::max(out.fixshadow, 0.3f * o);
  out.antiglare = std::max(out.antiglare, 0.3f * o);
  out.structure = std::max(out.structure, 0.12f * o);
  out.dark_circles = std::max(out.dark_circles, 0.35f * o);
  out.blemish = max3(out.blemish, 0.5f * o, 0.4f * p.s0 * a);
  out.even = max3(out.even, 0.45f * o, 0.5f * p.s0 * a);
  out.pores = max3(out.pores, 0.5f * o, 0.5f * p.s0 * a);
  out.glow = max3(out.glow, 0.25f * o, p.g0 * a);
}

bool look_is_neutral(const FaceParams& face) {
  return std::all_of(face.values.begin(), face.values.end(), [](float v) { return v == 0.0f; });
}

bool makeup_is_neutral(const ResolvedLook& l) {
  if (l.debug_masks) return false;
  const float lips = l.lips_shade.present ? l.lips : 0.0f;
  const float blush = l.blush_shade.present ? l.blush : 0.0f;
  const float lenses = l.lenses_shade.present ? l.lenses : 0.0f;
  const float values[] = {l.eye_whiten, lips,           blush,    l.shine,     l.contour,     l.highlight, l.liner,
                          l.lashes,     l.brows,        lenses,   l.undertone, l.lightness,   l.cleanse,   l.fixtone,
                          l.antiglare,  l.dark_circles, l.spots,  l.teeth,     l.eye_clarity, l.blemish,   l.even,
                          l.pores,      l.glow,         l.finish, l.contrast,  l.sculpt,      l.laugh,     l.crows,
                          l.undereye,   l.forehead,     l.neck,   l.paint};
  return std::all_of(std::begin(values), std::end(values), [](float v) { return v == 0.0f; });
}

bool has_whole_frame_finish(const ResolvedLook& l) {
  return l.cleanse != 0.0f || l.cool != 0.0f || l.fixtone != 0.0f || l.saturation != 0.0f || l.fixshadow != 0.0f ||
         l.antiglare != 0.0f || l.structure != 0.0f || l.brightness != 0.0f;
}

void write_look_uniforms(const ResolvedLook& l, float f, Uniforms& u) {
  auto lab_or = [](const Shade& shade, Vec3 absent) { return shade.present ? oklab(shade.colour) : absent; };
  u.smth = {f * l.blemish, f * l.even, f * l.pores, 0};
  u.tone = {f * l.undertone, f * l.lightness, f * l.glow, f * l.finish};
  u.retouch1 = {l.cleanse, l.cool, l.fixtone, l.saturation};
  u.retouch2 = {l.fixshadow, l.antiglare, l.structure, l.brightness};
  u.spots = {f * l.dark_circles, f * l.spots, f * l.teeth, f * l.eye_clarity};
  u.wrinkle1 = {f * l.laugh, f * l.crows, f * l.undereye, f * l.forehead};
  u.wrinkle2 = {f * l.neck, f * l.paint, 0, 0};
  const Vec3 lips = lab_or(l.lips_shade, {});
  u.lips = {lips.x, lips.y, lips.z, l.lips_shade.present ? f * l.lips : 0.0f};
  u.lips2.x = f * l.shine;
  const Vec3 blush = lab_or(l.blush_shade, {});
  u.blush = {blush.x, blush.y, blush.z, l.blush_shade.present ? f * l.blush : 0.0f};
  u.blush2 = {f * l.contrast, l.debug_masks ? 1.0f : 0.0f, f * l.eye_whiten, 0};
  u.contour.x = f * l.contour;
  u.contour.y = f * l.highlight;
  u.contour.z = f * l.sculpt;
  const Vec3 liner = lab_or(l.liner_shade, {0.16f, 0, 0});
  u.liner_c = {liner.x, liner.y, liner.z, 0};
  u.liner = {static_cast<float>(l.liner_style), f * l.liner, static_cast<float>(l.lash_style), f * l.lashes};
  const Vec3 brows = lab_or(l.brows_shade, {});
  u.brows = {brows.x, brows.y, brows.z, f * l.brows};
  u.brows2 = {static_cast<float>(l.brow_shape), l.brows_shade.present ? 1.0f : 0.0f, 0, 0};
  const Vec3 lens = lab_or(l.lenses_shade, {});
  u.lens = {lens.x, lens.y, lens.z, l.lenses_shade.present ? f * l.lenses : 0.0f};
  const Vec3 lash = lab_or(l.lashes_shade, {0.14f, 0, 0});
  u.lash_c = {lash.x, lash.y, lash.z, 0};
}

}  // namespace vz::graph
