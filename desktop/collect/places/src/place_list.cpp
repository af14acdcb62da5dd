#include "vz/collect/places/place_list.h"

#include <algorithm>

#include "vz/core/json.h"

namespace vz::collect {
namespace {

using core::JsonStream;

void write_texts(JsonStream& out, const std::vector<std::string>& texts) {
  out.begin_array();
  for (const std::string& text : texts) out.value(text);
  out.end_array();
}

void write_cells(JsonStream& out, const NameMap<PlaceCell>& cells) {
  out.begin_object();
  for (const auto& [name, cell] : cells) {
    out.key(name).begin_object();
    out.key("have").value(cell.have);
    out.key("want").value(cell.want);
    out.key("score").value(cell.score);
    out.key("ok").value(cell.ok);
    out.key("raw").value(cell.raw);
    out.key("days").value(cell.days);
    out.key("test").value(cell.test);
    out.end_object();
  }
  out.end_object();
}

void write_place(JsonStream& out, const PlaceInfo& place) {
  out.begin_object();
  out.key("id").value(place.id);
  out.key("thumb_url").value(place.thumb_url);
  out.key("first_seen").value(place.first_seen);
  out.key("last_seen").value(place.last_seen);
  out.key("days").value(place.days);
  out.key("clips").value(place.clips);
  out.key("cells");
  write_cells(out, place.cells);
  out.key("missing");
  write_texts(out, place.missing);
  out.key("unplaced").value(place.unplaced);
  out.key("lights").begin_array();
  for (const PlaceLight& light : place.lights) {
    out.begin_object();
    out.key("light").value(light.light);
    out.key("days").value(light.days);
    out.key("clips").value(light.clips);
    out.key("cells");
    write_cells(out, light.cells);
    out.key("missing");
    write_texts(out, light.missing);
    out.key("days_short");
    write_texts(out, light.days_short);
    out.end_object();
  }
  out.end_array();
  if (place.hands) {
    out.key("hands").begin_object();
    out.key("poses");
    write_texts(out, place.hands->poses);
    out.key("angles");
    write_texts(out, place.hands->angles);
    out.key("missing");
    write_texts(out, place.hands->missing);
    out.key("angles_short").value(place.hands->angles_short);
    out.key("ok").value(place.hands->ok);
    out.end_object();
  }
  out.end_object();
}

}  // namespace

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
  JsonStream out(JsonStream::Form::compact);
  out.begin_object();
  out.key("cells");
  write_texts(out, list.cells);
  out.key("places").begin_array();
  for (const PlaceInfo& place : list.places) write_place(out, place);
  out.end_array();
  out.key("first").value(list.first);
  out.key("voice");
  if (list.voice) {
    out.begin_object();
    out.key("seconds").value(list.voice->seconds);
    out.key("want").value(list.voice->want);
    out.key("ok").value(list.voice->ok);
    out.end_object();
  } else {
    out.value(nullptr);
  }
  out.end_object();
  return std::move(out).take();
}

}  // namespace vz::collect
