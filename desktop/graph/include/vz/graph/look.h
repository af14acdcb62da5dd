#pragma once
// The look vocabulary of the renderer (value kinds, keys, presets, shade tables, strokes) and the
// resolution of a LookParams map into the typed ResolvedLook. Nothing here fails: every malformed
// value reads as its neutral or fallback value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vz/core/sliders.h"
#include "vz/graph/color.h"
#include "vz/graph/face.h"
#include "vz/graph/render_types.h"

namespace vz::graph {

using core::LookParams;
using JsonValue = core::Sliders::Value;

// Slots of FaceParams, in the fixed order of kFaceParamKeys.
enum FaceParam : std::size_t {
  kHeadSize,
  kHeadLength,
  kHeadWidth,
  kHeadShape,
  kCheekbonesWidth,
  kCheekbonesHeight,
  kPlumpAmount,
  kPlumpLift,
  kMouthWidth,
  kMouthHeight,
  kMouthFullness,
  kMouthShape,
  kMouthUpper,
  kMouthLower,
  kMouthCorners,
  kMouthPhiltrum,
  kMouthSize,
  kMouthBow,
  kBalanceSymmetry,
  kBalanceAxis,
  kSizeAmount,
  kWidthAmount,
  kContourAmount,
  kJawWidth,
  kJawAngle,
  kJawLower,
  kChinWidth,
  kChinLength,
  kChinShape,
  kDoublechinAmount,
  kSymmetryAmount,
  kForeheadLength,
  kEyesSize,
  kEyesShape,
  kEyesCorners,
  kEyesPupils,
  kEyesLength,
  kEyesWidth,
  kEyesDistance,
  kEyesTilt,
  kEyesPosition,
  kEyesInner,
  kEyesUnder,
  kEyesOuter,
  kEyesTail,
  kBrowsHeight,
  kBrowsThickness,
  kBrowsLift,
  kBrowsAngle,
  kBrowsInner,
  kBrowsOuter,
  kBrowsSpacing,
  kNoseSize,
  kNoseWidth,
  kNoseLength,
  kNoseNostrils,
  kNoseTip,
  kNoseBridge,
  kNoseRoot,
  kNeckWidth,
  kFaceParamCount
};

inline constexpr std::array<std::string_view, kFaceParamCount> kFaceParamKeys = {
    "face.head.size",        "face.head.length",       "face.head.width",       "face.head.shape",
    "face.cheekbones.width", "face.cheekbones.height", "face.plump.amount",     "face.plump.lift",
    "face.mouth.width",      "face.mouth.height",      "face.mouth.fullness",   "face.mouth.shape",
    "face.mouth.upper",      "face.mouth.lower",       "face.mouth.corners",    "face.mouth.philtrum",
    "face.mouth.size",       "face.mouth.bow",         "face.balance.symmetry", "face.balance.axis",
    "face.size.amount",      "face.width.amount",      "face.contour.amount",   "face.jaw.width",
    "face.jaw.angle",        "face.jaw.lower",         "face.chin.width",       "face.chin.length",
    "face.chin.shape",       "face.doublechin.amount", "face.symmetry.amount",  "face.forehead.length",
    "face.eyes.size",        "face.eyes.shape",        "face.eyes.corners",     "face.eyes.pupils",
    "face.eyes.length",      "face.eyes.width",        "face.eyes.distance",    "face.eyes.tilt",
    "face.eyes.position",    "face.eyes.inner",        "face.eyes.under",       "face.eyes.outer",
    "face.eyes.tail",        "face.brows.height",      "face.brows.thickness",  "face.brows.lift",
    "face.brows.angle",      "face.brows.inner",       "face.brows.outer",      "face.brows.spacing",
    "face.nose.size",        "face.nose.width",        "face.nose.length",      "face.nose.nostrils",
    "face.nose.tip",         "face.nose.bridge",       "face.nose.root",        "face.neck.width"};

// The sixty face-shape amounts of a look, each in -1..1.
struct FaceParams {
  std::array<float, kFaceParamCount> values{};
  float operator[](std::size_t slot) const { return values[slot]; }
  float& operator[](std::size_t slot) { return values[slot]; }
};

struct Stroke {
  std::vector<Vec2> points;  // at least two
  float size = 0;            // above 0
};

struct Shade {
  uint32_t present = 0;
  Vec3 colour;  // linear RGB; meaningless when not present
};

enum LinerStyle : uint32_t { kLinerThin = 0, kLinerWing = 1, kLinerPuppy = 2, kLinerSmudged = 3 };
enum LashStyle : uint32_t { kLashNatural = 0, kLashCurled = 1, kLashVolume = 2, kLashDoll = 3 };
enum BrowShape : uint32_t { kBrowNatural = 0, kBrowStraight = 1, kBrowArched = 2, kBrowSoft = 3 };

struct ShadeEntry {
  std::string_view name;
  std::string_view hex;
};

inline constexpr std::array<ShadeEntry, 8> LIP_SHADES = {{{"nude", "#C48A7A"},
                                                          {"rose", "#C25B6E"},
                                                          {"coral", "#E0695A"},
                                                          {"berry", "#8E2F4E"},
                                                          {"red", "#B3202E"},
                                                          {"mauve", "#9C6577"},
                                                          {"brick", "#9A3B2B"},
                                                          {"plum", "#5E2A44"}}};
inline constexpr std::array<ShadeEntry, 5> BLUSH_SHADES = {
    {{"peach", "#F0A38A"}, {"pink", "#EE8FA6"}, {"rose", "#D67A86"}, {"coral", "#F08470"}, {"berry", "#B2506B"}}};
inline constexpr std::array<ShadeEntry, 7> LINER_SHADES = {{{"black", "#1E1B1A"},
                                                            {"brown", "#4A2F22"},
                                                            {"navy", "#1F2A4D"},
                                                            {"plum", "#5E2A44"},
                                                            {"burgundy", "#6B1F2E"},
                                                            {"olive", "#3A4A2F"},
                                                            {"grey", "#6B6B6E"}}};
inline constexpr std::array<ShadeEntry, 5> BROW_SHADES = {
    {{"blonde", "#A88A63"}, {"brown", "#6B4A33"}, {"dark", "#3E2A1E"}, {"black", "#24201E"}, {"grey", "#6E6560"}}};
inline constexpr std::array<ShadeEntry, 6> LENS_SHADES = {{{"brown", "#6B4426"},
                                                           {"hazel", "#8A6A35"},
                                                           {"grey", "#8C9196"},
                                                           {"blue", "#5C86B8"},
                                                           {"green", "#5E8A62"},
                                                           {"black", "#1E1B1A"}}};

enum StylePreset : uint32_t {
  kPresetNone,
  kPresetBare,
  kPresetClean,
  kPresetSoftglam,
  kPresetDouyin,
  kPresetCoquette,
  kPresetEvening,
  kPresetEditorial
};

struct StylePresetRow {
  std::string_view name;
  std::string_view lip_shade;  // empty: the preset gives no shade
  std::string_view blush_shade;
  std::string_view brow_shade;
  float lips, shine, blush, contour, highlight, liner, lashes, brows;
  LinerStyle liner_style;
  LashStyle lash_style;
  BrowShape brow_shape;
  float s0;  // smoothing base
  float g0;  // glow base
};

// Indexed by StylePreset. Every number is multiplied by the style amount before use.
inline constexpr std::array<StylePresetRow, 8> STYLE_PRESETS = {{
    {"none", "", "", "", 0, 0, 0, 0, 0, 0, 0, 0, kLinerSmudged, kLashNatural, kBrowNatural, 0, 0},
    {"bare", "nude", "peach", "", 0.35f, 0, 0.25f, 0, 0, 0, 0, 0.2f, kLinerThin, kLashNatural, kBrowNatural, 0.35f, 0},
    {"clean", "rose", "pink", "", 0.4f, 0, 0.3f, 0, 0.3f, 0.3f, 0.35f, 0, kLinerThin, kLashNatural, kBrowNatural, 0.5f,
     0.3f},
    {"softglam", "mauve", "rose", "brown", 0.6f, 0, 0.4f, 0.45f, 0.45f, 0.5f, 0.6f, 0.35f, kLinerWing, kLashVolume,
     kBrowNatural, 0.55f, 0},
    {"douyin", "red", "pink", "", 0.6f, 0, 0.5f, 0, 0.5f, 0.5f, 0.6f, 0, kLinerPuppy, kLashDoll, kBrowNatural, 0.7f,
     0.4f},
    {"coquette", "rose", "pink", "", 0.5f, 0.6f, 0.55f, 0, 0.35f, 0.35f, 0.55f, 0, kLinerThin, kLashCurled,
     kBrowNatural, 0.55f, 0.35f},
    {"evening", "berry", "berry", "dark", 0.7f, 0, 0.3f, 0.55f, 0.4f, 0.6f, 0.7f, 0.4f, kLinerSmudged, kLashVolume,
     kBrowNatural, 0.5f, 0},
    {"editorial", "brick", "coral", "dark", 0.65f, 0, 0.35f, 0.6f, 0.5f, 0.7f, 0.5f, 0.45f, kLinerWing, kLashNatural,
     kBrowStraight, 0.4f, 0},
}};

// --- value readers (absent, malformed and out-of-range values never fail) ---

// clamp(n / 100, -1, 1) for a JSON number, else 0.
float amount_of(const JsonValue* value);
float read_amount(const LookParams& look, std::string_view key);
float read_floored_amount(const LookParams& look, std::string_view key);
bool read_switch(const LookParams& look, std::string_view key);
// Index of the value among words; default_index for a present value that is none of them,
// fallback_index for a missing key.
std::size_t read_choice(const LookParams& look, std::string_view key, std::span<const std::string_view> words,
                        std::size_t default_index, std::size_t fallback_index);

// "#RRGGBB" (either case) to linear RGB; nullopt for anything else.
std::optional<Vec3> srgb_hex_to_linear(std::string_view hex);
Shade shade_from_key(const LookParams& look, std::string_view key, std::span<const ShadeEntry> table);
// One element of a stroke array, or nullopt when it is not a usable stroke.
std::optional<Stroke> next_stroke(const JsonValue& element);
std::vector<Stroke> strokes_from_key(const LookParams& look, std::string_view key);

FaceParams read_face_params(const LookParams& look);

// The renderer's typed look.
struct ResolvedLook {
  std::vector<Stroke> liquify_strokes;
  std::vector<Stroke> paint_strokes;
  Shade lips_shade, blush_shade, liner_shade, lashes_shade, brows_shade, lenses_shade;
  LinerStyle liner_style = kLinerThin;
  LashStyle lash_style = kLashNatural;
  BrowShape brow_shape = kBrowNatural;
  float lips = 0, shine = 0, blush = 0, contour = 0, highlight = 0, liner = 0, lashes = 0, brows = 0, lenses = 0;
  FaceParams face;
  float undertone = 0, lightness = 0, cleanse = 0, cool = 0, fixtone = 0, saturation = 0, fixshadow = 0, antiglare = 0,
        structure = 0, brightness = 0, dark_circles = 0, spots = 0, teeth = 0, eye_clarity = 0;
  float laugh = 0, crows = 0, undereye = 0, forehead = 0, neck = 0, paint = 0;
  float blemish = 0, even = 0, pores = 0, glow = 0, finish = 0;
  float contrast = 0, sculpt = 0, eye_whiten = 0, eye_contact = 0;
  bool debug_masks = false;
};

ResolvedLook resolve_look(const LookParams& look);
// Reuses out's stroke lists, so a caller that resolves every frame allocates nothing once warm.
void resolve_look(const LookParams& look, ResolvedLook& out);
// All sixty face values exactly 0.
bool look_is_neutral(const FaceParams& face);
// No face-local effect apart from the shape (whole-frame finish, eye contact, styles ignored).
bool makeup_is_neutral(const ResolvedLook& look);
// Any of the whole-frame finish values (cleanse, cool, fixtone, saturation, fixshadow, antiglare,
// structure, brightness) is not 0.
bool has_whole_frame_finish(const ResolvedLook& look);
// The look fields of the frame uniforms, faded by fade (the whole-frame finish is not faded).
// Geometric fields are left as they are.
void write_look_uniforms(const ResolvedLook& look, float fade, Uniforms& u);

}  // namespace vz::graph
