#pragma once
// Looks and their sliders: the slider catalogue, edits, the default look and the undo history.
#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/core/json.h"
#include "vz/core/sliders.h"
#include "vz/core/error.h"

namespace vz::app {

using vz::core::Json;
using vz::core::Sliders;

// The slider keys the user can edit, in catalogue order.
extern const std::array<std::string_view, 78> SLIDER_IDS;

// Linear scan with a length test first.
bool is_slider_id(std::string_view id);
// A slider key, or one of the three keys of personal models that also reach the engine:
// "face.shape.model", "face.shape.amount", "hair.hairline.amount".
bool is_engine_key(std::string_view id);

struct Look {
  std::string id;
  std::string name;
  Sliders values;
  std::optional<std::string> preset;
  bool operator==(const Look&) const = default;
};

using SliderEdit = std::pair<std::string, Json>;

// Applies edits in order: null removes, a zero removes unless the id begins "makeup.", anything
// else is stored. An id outside the catalogue stops a strict batch with "no slider {id}" (earlier
// edits stay in `map`) and is skipped otherwise.
[[nodiscard]] std::expected<void, vz::core::Error> apply_slider_edits(Sliders& map,
                                                                      const std::vector<SliderEdit>& edits,
                                                                      bool strict);

// Exactly the pairs whose id is a slider key, in order, values unchanged.
Sliders known_sliders(const std::vector<SliderEdit>& pairs);

// The pairs a stored look keeps: slider keys and the three model keys, in input order, values
// unchanged (nulls and zeros included). A key given twice keeps its first place and its last value.
// Pass a map's entries() to filter a Sliders.
Sliders look_sliders(const std::vector<SliderEdit>& pairs);

// The id of the Default look, the one look every look list starts with (also its chat's folder
// name under chats/).
inline constexpr std::string_view kDefaultLookId = "default";

// A fresh default look: id kDefaultLookId, the given name or the current language's default name.
Look default_look(std::optional<std::string> name = std::nullopt);

// "Default", or the default look's name in any language the app carries.
bool is_default_look_name(std::string_view name);

// The default look exists once, first, empty, keeping only a default name. When it is the
// current look, the current sliders are emptied.
void ensure_default_look(std::vector<Look>& looks, const std::string& look_id, Sliders& values);

// Undo history of the current sliders, at most kMaxUndo entries.
inline constexpr std::size_t kMaxUndo = 200;
struct SliderHistory {
  std::deque<Sliders> undo_stack;
  std::deque<Sliders> redo_stack;
};
void push_undo(SliderHistory& history, const Sliders& values);

// Makes the look with `id` current: its values become the current sliders and the history is
// emptied. Unknown id: "no such look", nothing changes.
[[nodiscard]] std::expected<void, vz::core::Error> select_look(const std::vector<Look>& looks, std::string& look_id,
                                                               Sliders& values, SliderHistory& history,
                                                               std::string_view id);

// A look object of looks.json and of the snapshot; `preset` only when the look has one.
void write_look(vz::core::JsonStream& out, const Look& look);

}  // namespace vz::app
