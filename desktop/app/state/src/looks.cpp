#include "vz/app/state/looks.h"

#include <algorithm>

#include "vz/app/state/json_out.h"
#include "vz/app/state/language.h"
#include "vz/core/fluent.h"

namespace vz::app {

const std::array<std::string_view, 78> SLIDER_IDS = {
    "light.brightness",       "light.warmth",           "light.saturation",         "skin.retouch.onetouch",
    "skin.retouch.fixshadow", "skin.retouch.antiglare", "skin.retouch.structure",   "skin.smooth.even",
    "skin.smooth.blemish",    "skin.smooth.pores",      "skin.dark.circles",        "skin.wrinkles.amount",
    "skin.retouch.contrast",  "skin.retouch.sculpt",    "skin.tone.lightness",      "skin.tone.undertone",
    "skin.tone.glow",         "skin.texture.finish",    "skin.teeth.whiten",        "skin.eyes.whiten",
    "face.balance.symmetry",  "face.balance.axis",      "face.jaw.lower",           "face.eyes.size",
    "face.eyes.position",     "face.eyes.width",        "face.eyes.length",         "face.eyes.distance",
    "face.eyes.tilt",         "face.eyes.pupils",       "face.eyes.inner",          "face.eyes.outer",
    "face.eyes.tail",         "face.eyes.under",        "face.eyes.clarity",        "face.brows.thickness",
    "face.brows.outer",       "face.brows.inner",       "face.brows.lift",          "face.brows.spacing",
    "face.brows.height",      "face.brows.angle",       "face.nose.size",           "face.nose.width",
    "face.nose.nostrils",     "face.nose.length",       "face.nose.bridge",         "face.nose.root",
    "face.nose.tip",          "face.mouth.size",        "face.mouth.fullness",      "face.mouth.philtrum",
    "face.mouth.height",      "face.mouth.width",       "face.mouth.upper",         "face.mouth.lower",
    "face.mouth.bow",         "face.mouth.corners",     "makeup.style.preset",      "makeup.style.amount",
    "makeup.lips.shade",      "makeup.lips.amount",     "makeup.lips.shine",        "makeup.blush.shade",
    "makeup.blush.amount",    "makeup.contour.shade",   "makeup.contour.highlight", "makeup.liner.style",
    "makeup.liner.shade",     "makeup.liner.amount",    "makeup.lashes.style",      "makeup.lashes.shade",
    "makeup.lashes.amount",   "makeup.brows.shape",     "makeup.brows.shade",       "makeup.brows.darkness",
    "makeup.lenses.shade",    "makeup.lenses.amount",
};

bool is_slider_id(std::string_view id) {
  for (std::string_view known : SLIDER_IDS) {
    if (known.size() == id.size() && known == id) return true;
  }
  return false;
}

bool is_engine_key(std::string_view id) {
  return id == "face.shape.model" || id == "face.shape.amount" || id == "hair.hairline.amount" || is_slider_id(id);
}

std::expected<void, vz::core::Error> apply_slider_edits(Sliders& map, const std::vector<SliderEdit>& edits,
                                                        bool strict) {
  for (const auto& [id, value] : edits) {
    if (!is_slider_id(id)) {
      if (strict) return vz::core::fail("no slider " + id);
      continue;
    }
    if (value.is_null()) {
      map.remove(id);
    } else if (value.is_number() && value.get<double>() == 0.0 && !id.starts_with("makeup.")) {
      map.remove(id);
    } else {
      map.set(id, value);
    }
  }
  return {};
}

Sliders known_sliders(const std::vector<SliderEdit>& pairs) {
  std::vector<Sliders::Entry> kept;
  for (const auto& [id, value] : pairs) {
    if (is_slider_id(id)) kept.emplace_back(id, value);
  }
  Sliders out;
  out.set_all(std::move(kept));
  return out;
}

Sliders look_sliders(const std::vector<SliderEdit>& pairs) {
  std::vector<Sliders::Entry> kept;
  for (const auto& [key, value] : pairs) {
    if (is_engine_key(key)) kept.emplace_back(key, value);
  }
  Sliders out;
  out.set_all(std::move(kept));
  return out;
}

Look default_look(std::optional<std::string> name) {
  Look look;
  look.id = kDefaultLookId;
  if (name) {
    look.name = std::move(*name);
  } else {
    ui_bundles();
    look.name = vz::core::t("app-look-default");
  }
  return look;
}

bool is_default_look_name(std::string_view name) {
  if (name == "Default") return true;
  for (const std::string& text : default_look_names()) {
    if (text == name) return true;
  }
  return false;
}

void ensure_default_look(std::vector<Look>& looks, const std::string& look_id, Sliders& values) {
  std::optional<std::string> kept;
  auto first = std::find_if(looks.begin(), looks.end(), [](const Look& look) { return look.id == kDefaultLookId; });
  if (first != looks.end() && is_default_look_name(first->name)) kept = first->name;
  std::erase_if(looks, [](const Look& look) { return look.id == kDefaultLookId; });
  looks.insert(looks.begin(), default_look(std::move(kept)));
  if (look_id == kDefaultLookId) values = Sliders();
}

void push_undo(SliderHistory& history, const Sliders& values) {
  if (history.undo_stack.size() >= kMaxUndo) history.undo_stack.pop_front();
  history.undo_stack.push_back(values);
  history.redo_stack.clear();
}

std::expected<void, vz::core::Error> select_look(const std::vector<Look>& looks, std::string& look_id, Sliders& values,
                                                 SliderHistory& history, std::string_view id) {
  auto found = std::find_if(looks.begin(), looks.end(), [&](const Look& look) { return look.id == id; });
  if (found == looks.end()) return vz::core::fail(std::string("no such look"));
  values = found->values;
  look_id = std::string(id);
  history.undo_stack.clear();
  history.redo_stack.clear();
  return {};
}

void write_look(vz::core::JsonStream& out, const Look& look) {
  out.begin_object();
  out.key("id").value(look.id);
  out.key("name").value(look.name);
  out.key("values");
  write_sliders(out, look.values);
  if (look.preset) out.key("preset").value(*look.preset);
  out.end_object();
}

}  // namespace vz::app
