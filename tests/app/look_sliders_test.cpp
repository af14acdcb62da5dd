// Which keys a stored look keeps, and the slider catalogue they are checked against.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vz/app/state/json_out.h"
#include "vz/app/state/looks.h"
#include "vz/core/json.h"

namespace vz::app {
namespace {

using vz::core::JsonStream;

// A look's values written as a JSON array of [key, value] pairs, so that a key can occur twice.
std::vector<SliderEdit> pairs_from(const char* text) {
  auto parsed = vz::core::parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  std::vector<SliderEdit> pairs;
  if (!parsed) return pairs;
  for (const Json& pair : *parsed) pairs.emplace_back(pair.at(0).get<std::string>(), pair.at(1));
  return pairs;
}

std::string compact(const Sliders& values) {
  JsonStream out(JsonStream::Form::kCompact);
  write_sliders(out, values);
  return std::move(out).take();
}

TEST(LookSliders, Table) {
  struct Row {
    const char* what;
    const char* look;      // [[key, value], ...]
    const char* expected;  // the kept map, in its order
  };
  const std::vector<Row> rows = {
      {"nothing in, nothing out", R"([])", R"({})"},
      {"renderer-only keys go, a model name and a shade stay",
       R"([["skin.wrinkles.laugh", true], ["face.shape.model", "/m/a.vzm"],
           ["debug.masks", true], ["makeup.lips.shade", "nude"]])",
       R"({"face.shape.model":"/m/a.vzm","makeup.lips.shade":"nude"})"},
      {"the three model keys stay",
       R"([["hair.hairline.amount", 40], ["face.shape.amount", 70], ["face.shape.model", "x"]])",
       R"({"hair.hairline.amount":40,"face.shape.amount":70,"face.shape.model":"x"})"},
      {"keys one character longer or shorter than a slider key go",
       R"([["makeup.lips.shades", "nude"], ["light.brightness ", 10], ["face.shape.models", "x"],
           ["light.brightnes", 10], ["light.warmth\u0000", 5], ["light.warmth", 5]])",
       R"({"light.warmth":5})"},
      {"keys compare case-sensitively",
       R"([["Light.Brightness", 10], ["FACE.SHAPE.MODEL", "x"], ["light.brightness", 20]])",
       R"({"light.brightness":20})"},
      {"keys the renderer reads but the user can't set go",
       R"([["face.eyes.contact", 100], ["face.liquify.strokes", []], ["skin.retouch.bw", 100],
           ["face.head.size", 30], ["skin.dark.spots", 10], ["face.size.amount", 5],
           ["voice.pitch", 2], ["skin.retouch.cleanse", 50], ["face.eyes.clarity", 40]])",
       R"({"face.eyes.clarity":40})"},
      {"values are copied unchanged, whatever their kind or range",
       R"([["makeup.lips.amount", 150], ["light.warmth", -250], ["light.saturation", "60"],
           ["skin.tone.glow", 0], ["skin.tone.lightness", -0.0], ["light.brightness", null],
           ["makeup.lips.shine", true], ["makeup.blush.amount", 1.0], ["makeup.liner.style", [1]],
           ["makeup.lenses.shade", {"a": 1}], ["face.shape.amount", "much"]])",
       R"({"makeup.lips.amount":150,"light.warmth":-250,"light.saturation":"60",)"
       R"("skin.tone.glow":0,"skin.tone.lightness":-0.0,"light.brightness":null,)"
       R"("makeup.lips.shine":true,"makeup.blush.amount":1.0,"makeup.liner.style":[1],)"
       R"("makeup.lenses.shade":{"a":1},"face.shape.amount":"much"})"},
      {"input order is kept, not catalogue order",
       R"([["makeup.lenses.amount", 1], ["face.mouth.corners", 2], ["light.brightness", 3]])",
       R"({"makeup.lenses.amount":1,"face.mouth.corners":2,"light.brightness":3})"},
      {"a key given twice keeps its first place and takes the later value",
       R"([["light.warmth", 1], ["debug.masks", true], ["light.brightness", 2],
           ["light.warmth", 3]])",
       R"({"light.warmth":3,"light.brightness":2})"},
      {"a later null replaces an earlier value rather than removing the key",
       R"([["makeup.lips.amount", 40], ["light.warmth", 2], ["makeup.lips.amount", null]])",
       R"({"makeup.lips.amount":null,"light.warmth":2})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(compact(look_sliders(pairs_from(row.look))), row.expected);
  }
}

TEST(LookSliders, KeepsEveryCatalogueKey) {
  std::vector<SliderEdit> all;
  for (std::string_view id : SLIDER_IDS) all.emplace_back(std::string(id), Json(1));
  Sliders kept = look_sliders(all);
  ASSERT_EQ(kept.size(), SLIDER_IDS.size());
  for (std::size_t i = 0; i < SLIDER_IDS.size(); ++i) {
    EXPECT_EQ(kept.entries()[i].first, SLIDER_IDS[i]);
  }
}

TEST(SliderIds, CatalogueGroupsAndKnownPlaces) {
  ASSERT_EQ(SLIDER_IDS.size(), 78u);
  // Grouped light, skin, face, make-up, each group contiguous.
  struct Group {
    std::string_view prefix;
    std::size_t first;
    std::size_t count;
  };
  for (const Group& g :
       {Group{"light.", 0, 3}, Group{"skin.", 3, 17}, Group{"face.", 20, 38}, Group{"makeup.", 58, 20}}) {
    SCOPED_TRACE(std::string(g.prefix));
    for (std::size_t i = g.first; i < g.first + g.count; ++i) {
      EXPECT_TRUE(SLIDER_IDS[i].starts_with(g.prefix)) << SLIDER_IDS[i];
    }
  }
  const std::vector<std::pair<std::size_t, std::string_view>> places = {
      {0, "light.brightness"},      {2, "light.saturation"},       {3, "skin.retouch.onetouch"},
      {19, "skin.eyes.whiten"},     {20, "face.balance.symmetry"}, {34, "face.eyes.clarity"},
      {57, "face.mouth.corners"},   {58, "makeup.style.preset"},   {67, "makeup.liner.style"},
      {77, "makeup.lenses.amount"},
  };
  for (const auto& [index, id] : places) EXPECT_EQ(SLIDER_IDS[index], id) << index;
  // Keys the renderer reads that users never set directly.
  for (std::string_view other :
       {"face.eyes.contact", "face.liquify.strokes", "debug.masks", "skin.wrinkles.laugh", "skin.wrinkles.strokes",
        "skin.retouch.bw", "skin.retouch.cleanse", "skin.retouch.cooldown", "skin.retouch.fixtone", "skin.dark.spots",
        "face.head.size", "face.size.amount", "face.shape.model", "face.shape.amount", "hair.hairline.amount"}) {
    EXPECT_FALSE(is_slider_id(other)) << other;
  }
}

}  // namespace
}  // namespace vz::app
