// The coach's slider catalogue: catalogue.json, parsed once.
#include "vz/app/state/chat_catalogue.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "vz/core/json.h"

namespace vz::app {
namespace {

// catalogue.json
constexpr std::string_view kCatalogueJson = R"json([
  {"id": "hair.density", "region": "hair", "plus": "fuller, thicker hair", "minus": "thinner hair"},
  {"id": "hair.hairline", "region": "hair", "plus": "a lower hairline, filled temples", "minus": "a higher hairline"},
  {"id": "hair.length", "region": "hair", "plus": "longer hair", "minus": "shorter hair"},
  {"id": "hair.volume", "region": "hair", "plus": "more volume", "minus": "flatter hair"},
  {"id": "hair.texture", "region": "hair", "plus": "curlier hair", "minus": "straighter hair"},
  {"id": "hair.fringe", "region": "hair", "plus": "bangs", "minus": "no bangs"},
  {"id": "hair.part", "region": "hair", "plus": "a side part", "minus": "a middle part"},
  {"id": "hair.color", "region": "hair", "plus": "darker hair", "minus": "lighter hair"},
  {"id": "face.slim", "region": "face_shape", "plus": "a slimmer, less puffy face", "minus": "a fuller face"},
  {"id": "face.jaw", "region": "jaw", "plus": "a sharper, more defined jaw", "minus": "a softer jaw"},
  {"id": "face.chin", "region": "chin", "plus": "a more defined chin", "minus": "a softer chin"},
  {"id": "face.cheekbones", "region": "cheeks", "plus": "higher, more defined cheekbones", "minus": "softer cheekbones"},
  {"id": "face.doublechin", "region": "chin", "plus": "less double chin", "minus": "(none)"},
  {"id": "face.forehead", "region": "face_shape", "plus": "a smaller forehead", "minus": "a larger forehead"},
  {"id": "face.neck", "region": "neck", "plus": "a slimmer neck", "minus": "a fuller neck"},
  {"id": "face.eyes", "region": "eyes", "plus": "bigger, more open eyes", "minus": "smaller eyes"},
  {"id": "face.nose", "region": "nose", "plus": "a slimmer nose", "minus": "a wider nose"},
  {"id": "face.lips", "region": "lips", "plus": "fuller lips", "minus": "thinner lips"},
  {"id": "face.brows", "region": "brows", "plus": "higher, more arched brows", "minus": "lower, flatter brows"},
  {"id": "skin.lightness", "region": "skin", "plus": "lighter skin", "minus": "darker, tanned skin"},
  {"id": "skin.warmth", "region": "skin", "plus": "warmer, more golden skin", "minus": "cooler, less yellow skin"},
  {"id": "skin.redness", "region": "skin", "plus": "less redness, a more even skin", "minus": "more colour in the cheeks"},
  {"id": "skin.undereye", "region": "undereye", "plus": "lighter skin under the eyes, no dark circles or eye bags", "minus": "(none)"},
  {"id": "light.face", "region": "skin", "plus": "more light on the face (not backlit)", "minus": "less light on the face"}
])json";

std::vector<CatalogueEntry> parse_catalogue() {
  std::vector<CatalogueEntry> entries;
  auto parsed = vz::core::parse_json(kCatalogueJson);
  bool ok = parsed && parsed->is_array();
  if (ok) {
    for (const auto& item : *parsed) {
      CatalogueEntry e;
      vz::core::RecordReader r(item);
      r.required("id", e.id).required("region", e.region).required("plus", e.plus);
      r.required("minus", e.minus);
      if (!r.finish()) {
        ok = false;
        break;
      }
      entries.push_back(std::move(e));
    }
  }
  if (!ok) {
    std::fputs("catalogue.json reads\n", stderr);
    std::abort();
  }
  return entries;
}

}  // namespace

const std::vector<CatalogueEntry>& catalogue() {
  static std::once_flag once;
  static std::vector<CatalogueEntry> entries;
  std::call_once(once, [] { entries = parse_catalogue(); });
  return entries;
}

const CatalogueEntry* find_catalogue_entry(std::string_view id) {
  for (const CatalogueEntry& e : catalogue()) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

std::vector<Transform> clone_transforms(const std::vector<Transform>& list) {
  std::vector<Transform> copy;
  copy.reserve(list.size());
  for (const Transform& t : list) copy.push_back(Transform{t.id, t.amount, t.text, t.region});
  return copy;
}

}  // namespace vz::app
