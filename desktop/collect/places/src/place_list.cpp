#include "vz/collect/places/place_list.h"

#include <algorithm>

#include "vz/collect/cloud/coverage_json.h"
#include "vz/core/json.h"

namespace vz::collect {

const std::vector<std::string>& default_place_cells() {
  static const std::vector<std::string> cells{"front", "left", "right", "up", "down", "hands"};
  return cells;
}

std::optional<Places> places_of(const Coverage& coverage) {
  if (!coverage.places) return std::nullopt;
  Places list;
  list.cells = coverage.cells.value_or(std::vector<std::string>{});
  list.places = *coverage.places;
  list.voice = coverage.voice;
  return list;
}

void finish_places(Places& list, bool first) {
  list.first = first;
  if (list.cells.empty()) list.cells = default_place_cells();
  // std::string compares as unsigned bytes, a prefix before the longer text.
  std::ranges::stable_sort(list.places, std::greater<>(), &PlaceInfo::last_seen);
}

std::string places_json(const Places& list) {
  core::JsonStream out(core::JsonStream::Form::kCompact);
  out.begin_object();
  out.key("cells");
  write_texts(out, list.cells);
  out.key("places").begin_array();
  for (const PlaceInfo& place : list.places) write_place(out, place, CellTestField::kLast);
  out.end_array();
  out.key("first").value(list.first);
  out.key("voice");
  if (list.voice) {
    write_voice(out, *list.voice);
  } else {
    out.value(nullptr);
  }
  out.end_object();
  return std::move(out).take();
}

}  // namespace vz::collect
