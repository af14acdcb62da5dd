// The compact form of coverage.json. Every record is an object with its fields in declaration
// order, so that a written document reads back equal and writes again to the same bytes; the
// few omissions and nulls below are the ones the reader takes back to the same value.
#include "vz/collect/cloud/coverage.h"

#include "vz/collect/cloud/coverage_json.h"

namespace vz::collect {
namespace {

using core::JsonStream;

void put_numbers(JsonStream& out, const NameMap<double>& numbers) {
  out.begin_object();
  for (const auto& [name, number] : numbers) out.key(name).value(number);
  out.end_object();
}

void put_core(JsonStream& out, const Core& core) {
  out.begin_object();
  out.key("targets");
  put_numbers(out, core.targets);
  out.key("have");
  put_numbers(out, core.have);
  out.key("conds").begin_array();
  for (const auto& cond : core.conds) {
    out.begin_array();
    for (double value : cond) out.value(value);
    out.end_array();
  }
  out.end_array();
  out.key("full").value(core.full);
  out.key("version").value(core.version);
  if (!core.cell_targets.empty()) {
    out.key("cell_targets");
    put_numbers(out, core.cell_targets);
  }
  out.end_object();
}

void put_cells(JsonStream& out, const NameMap<PlaceCell>& cells, CellTestField test) {
  out.begin_object();
  for (const auto& [name, cell] : cells) {
    out.key(name).begin_object();
    out.key("have").value(cell.have);
    out.key("want").value(cell.want);
    out.key("score").value(cell.score);
    out.key("ok").value(cell.ok);
    if (test == CellTestField::kDeclared) out.key("test").value(cell.test);
    out.key("raw").value(cell.raw);
    out.key("days").value(cell.days);
    if (test == CellTestField::kLast) out.key("test").value(cell.test);
    out.end_object();
  }
  out.end_object();
}

void put_light(JsonStream& out, const PlaceLight& light, CellTestField test) {
  out.begin_object();
  out.key("light").value(light.light);
  out.key("days").value(light.days);
  out.key("clips").value(light.clips);
  out.key("cells");
  put_cells(out, light.cells, test);
  out.key("missing");
  write_texts(out, light.missing);
  out.key("days_short");
  write_texts(out, light.days_short);
  out.end_object();
}

void put_hands(JsonStream& out, const PlaceHands& hands) {
  out.begin_object();
  out.key("poses");
  write_texts(out, hands.poses);
  out.key("angles");
  write_texts(out, hands.angles);
  out.key("missing");
  write_texts(out, hands.missing);
  out.key("angles_short").value(hands.angles_short);
  out.key("ok").value(hands.ok);
  out.end_object();
}

}  // namespace

void write_texts(JsonStream& out, const std::vector<std::string>& texts) {
  out.begin_array();
  for (const std::string& text : texts) out.value(text);
  out.end_array();
}

void write_voice(JsonStream& out, const VoiceCover& voice) {
  out.begin_object();
  out.key("seconds").value(voice.seconds);
  out.key("want").value(voice.want);
  out.key("ok").value(voice.ok);
  out.end_object();
}

void write_place(JsonStream& out, const PlaceInfo& place, CellTestField test) {
  out.begin_object();
  out.key("id").value(place.id);
  out.key("thumb_url").value(place.thumb_url);
  out.key("first_seen").value(place.first_seen);
  out.key("last_seen").value(place.last_seen);
  out.key("days").value(place.days);
  out.key("clips").value(place.clips);
  out.key("cells");
  put_cells(out, place.cells, test);
  out.key("missing");
  write_texts(out, place.missing);
  out.key("unplaced").value(place.unplaced);
  out.key("lights").begin_array();
  for (const PlaceLight& light : place.lights) put_light(out, light, test);
  out.end_array();
  if (place.hands) {
    out.key("hands");
    put_hands(out, *place.hands);
  }
  out.end_object();
}

namespace {

void put_centroid(JsonStream& out, const Centroid& centroid) {
  out.begin_object();
  out.key("id").value(centroid.id);
  out.key("vec").begin_array();
  for (float value : centroid.vec) out.value_f32(value);
  out.end_array();
  out.key("radius").value_f32(centroid.radius);
  out.end_object();
}

}  // namespace

std::string write_coverage(const Coverage& coverage) {
  JsonStream out(JsonStream::Form::kCompact);
  out.begin_object();
  out.key("updated_at").value(coverage.updated_at);
  out.key("bins").begin_object();
  for (const auto& [name, bin] : coverage.bins) {
    out.key(name).begin_object().key("have_s").value(bin.have_s).key("want_s").value(bin.want_s).end_object();
  }
  out.end_object();
  out.key("thin");
  write_texts(out, coverage.thin);
  if (coverage.core) {
    out.key("core");
    put_core(out, *coverage.core);
  }
  if (coverage.cells) {
    out.key("cells");
    write_texts(out, *coverage.cells);
  }
  if (coverage.places) {
    out.key("places").begin_array();
    for (const PlaceInfo& place : *coverage.places) write_place(out, place, CellTestField::kDeclared);
    out.end_array();
  }
  if (coverage.place_centroids) {
    out.key("place_centroids").begin_array();
    for (const Centroid& centroid : *coverage.place_centroids) put_centroid(out, centroid);
    out.end_array();
  }
  if (coverage.lights) {
    out.key("lights");
    write_texts(out, *coverage.lights);
  }
  if (coverage.cell_day_max) out.key("cell_day_max").value(*coverage.cell_day_max);
  if (coverage.voice) {
    out.key("voice");
    write_voice(out, *coverage.voice);
  }
  out.end_object();
  return std::move(out).take();
}

}  // namespace vz::collect
