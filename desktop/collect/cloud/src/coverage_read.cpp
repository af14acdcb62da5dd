// Reading the coverage records token by token, so that a field given twice in one record fails
// while a name given twice in a map keeps its last value, and every fault names its line and column.
#include <array>
#include <string_view>

#include "vz/collect/cloud/coverage.h"

namespace vz::collect {
namespace {

using core::JsonPull;
using core::pull_json_value;
using core::PullRecordShape;

constexpr std::array<std::string_view, 2> kBinKeys{"have_s", "want_s"};
constexpr std::array<std::string_view, 6> kCoreKeys{"targets", "have", "conds", "full", "version", "cell_targets"};
constexpr std::array<std::string_view, 7> kCellKeys{"have", "want", "score", "ok", "test", "raw", "days"};
constexpr std::array<std::string_view, 6> kLightKeys{"light", "days", "clips", "cells", "missing", "days_short"};
constexpr std::array<std::string_view, 5> kHandsKeys{"poses", "angles", "missing", "angles_short", "ok"};
constexpr std::array<std::string_view, 11> kPlaceKeys{"id",    "thumb_url", "first_seen", "last_seen", "days", "clips",
                                                      "cells", "missing",   "unplaced",   "lights",    "hands"};
constexpr std::array<std::string_view, 3> kCentroidKeys{"id", "vec", "radius"};
constexpr std::array<std::string_view, 3> kVoiceKeys{"seconds", "want", "ok"};
constexpr std::array<std::string_view, 10> kCoverageKeys{
    "updated_at", "bins", "thin", "core", "cells", "places", "place_centroids", "lights", "cell_day_max", "voice"};

const PullRecordShape kBinShape{"CoverageBin", kBinKeys, 0b11};
const PullRecordShape kCoreShape{"Core", kCoreKeys, 0};
const PullRecordShape kCellShape{"PlaceCell", kCellKeys, 0};
const PullRecordShape kLightShape{"PlaceLight", kLightKeys, 0};
const PullRecordShape kHandsShape{"PlaceHands", kHandsKeys, 0};
const PullRecordShape kPlaceShape{"PlaceInfo", kPlaceKeys, 0};
const PullRecordShape kCentroidShape{"Centroid", kCentroidKeys, 0b011};
const PullRecordShape kVoiceShape{"VoiceCover", kVoiceKeys, 0};
const PullRecordShape kCoverageShape{"Coverage", kCoverageKeys, 0};

// A value that may be null (absent) or read by `read`.
template <typename T, typename Read>
bool pull_nullable(JsonPull& in, std::optional<T>& out, Read&& read) {
  const auto kind = in.peek();
  if (!kind) return false;
  if (*kind == JsonPull::Kind::kNull) {
    core::Json null;
    out.reset();
    return in.read_scalar(null);
  }
  T value{};
  if (!read(in, value)) return false;
  out = std::move(value);
  return true;
}

bool pull_numbers(JsonPull& in, NameMap<double>& out) {
  return core::pull_json_map(in, out, [](JsonPull& reader, double& value) { return pull_json_value(reader, value); });
}

bool pull_core(JsonPull& in, Core& out) {
  return core::pull_json_record(in, kCoreShape, [&](std::size_t field) {
    switch (field) {
      case 0: return pull_numbers(in, out.targets);
      case 1: return pull_numbers(in, out.have);
      case 2: return pull_json_value(in, out.conds);
      case 3: return pull_json_value(in, out.full);
      case 4: return pull_json_value(in, out.version);
      default: return pull_numbers(in, out.cell_targets);
    }
  });
}

bool pull_cell(JsonPull& in, PlaceCell& out) {
  return core::pull_json_record(in, kCellShape, [&](std::size_t field) {
    switch (field) {
      case 0: return pull_json_value(in, out.have);
      case 1: return pull_json_value(in, out.want);
      case 2: return pull_json_value(in, out.score);
      case 3: return pull_json_value(in, out.ok);
      case 4: return pull_json_value(in, out.test);
      case 5: return pull_json_value(in, out.raw);
      default: return pull_json_value(in, out.days);
    }
  });
}

bool pull_cells(JsonPull& in, NameMap<PlaceCell>& out) { return core::pull_json_map(in, out, pull_cell); }

bool pull_light(JsonPull& in, PlaceLight& out) {
  return core::pull_json_record(in, kLightShape, [&](std::size_t field) {
    switch (field) {
      case 0: return pull_json_value(in, out.light);
      case 1: return pull_json_value(in, out.days);
      case 2: return pull_json_value(in, out.clips);
      case 3: return pull_cells(in, out.cells);
      case 4: return pull_json_value(in, out.missing);
      default: return pull_json_value(in, out.days_short);
    }
  });
}

bool pull_hands(JsonPull& in, PlaceHands& out) {
  return core::pull_json_record(in, kHandsShape, [&](std::size_t field) {
    switch (field) {
      case 0: return pull_json_value(in, out.poses);
      case 1: return pull_json_value(in, out.angles);
      case 2: return pull_json_value(in, out.missing);
      case 3: return pull_json_value(in, out.angles_short);
      default: return pull_json_value(in, out.ok);
    }
  });
}

bool pull_place(JsonPull& in, PlaceInfo& out) {
  return core::pull_json_record(in, kPlaceShape, [&](std::size_t field) {
    switch (field) {
      case 0: return pull_json_value(in, out.id);
      case 1: return pull_json_value(in, out.thumb_url);
      case 2: return pull_json_value(in, out.first_seen);
      case 3: return pull_json_value(in, out.last_seen);
      case 4: return pull_json_value(in, out.days);
      case 5: return pull_json_value(in, out.clips);
      case 6: return pull_cells(in, out.cells);
      case 7: return pull_json_value(in, out.missing);
      case 8: return pull_json_value(in, out.unplaced);
      case 9: return core::pull_json_array(in, out.lights, pull_light);
      default: return pull_nullable(in, out.hands, pull_hands);
    }
  });
}

bool pull_centroid(JsonPull& in, Centroid& out) {
  return core::pull_json_record(in, kCentroidShape, [&](std::size_t field) {
    switch (field) {
      case 0: return pull_json_value(in, out.id);
      case 1: return pull_json_value(in, out.vec);
      default: return pull_json_value(in, out.radius);
    }
  });
}

bool pull_voice(JsonPull& in, VoiceCover& out) {
  return core::pull_json_record(in, kVoiceShape, [&](std::size_t field) {
    switch (field) {
      case 0: return pull_json_value(in, out.seconds);
      case 1: return pull_json_value(in, out.want);
      default: return pull_json_value(in, out.ok);
    }
  });
}

template <typename T, typename Read>
bool pull_list(JsonPull& in, std::optional<std::vector<T>>& out, Read&& read) {
  return pull_nullable(
      in, out, [&](JsonPull& reader, std::vector<T>& list) { return core::pull_json_array(reader, list, read); });
}

// The members the places list is made of: cells, places, voice.
constexpr bool is_place_list_field(std::size_t field) { return field == 4 || field == 5 || field == 9; }

bool pull_coverage(JsonPull& in, Coverage& out, bool skip_place_list) {
  const auto text = [](JsonPull& reader, std::string& item) { return pull_json_value(reader, item); };
  return core::pull_json_record(in, kCoverageShape, [&](std::size_t field) {
    if (skip_place_list && is_place_list_field(field)) return in.skip_value();
    switch (field) {
      case 0: return pull_json_value(in, out.updated_at);
      case 1: return pull_coverage_bins(in, out.bins);
      case 2: return pull_json_value(in, out.thin);
      case 3: return pull_nullable(in, out.core, pull_core);
      case 4: return pull_list(in, out.cells, text);
      case 5: return pull_list(in, out.places, pull_place);
      case 6: return pull_list(in, out.place_centroids, pull_centroid);
      case 7: return pull_list(in, out.lights, text);
      case 8: return pull_json_value(in, out.cell_day_max);
      default: return pull_nullable(in, out.voice, pull_voice);
    }
  });
}

}  // namespace

bool pull_coverage_bin(JsonPull& in, CoverageBin& out) {
  return core::pull_json_record(
      in, kBinShape, [&](std::size_t field) { return pull_json_value(in, field == 0 ? out.have_s : out.want_s); });
}

bool pull_coverage_bins(JsonPull& in, NameMap<CoverageBin>& out) {
  return core::pull_json_map(in, out, pull_coverage_bin);
}

std::expected<Coverage, core::JsonError> read_coverage(std::string_view text) {
  JsonPull in(text);
  Coverage coverage;
  if (!pull_coverage(in, coverage, false) || !in.finish()) return std::unexpected(*in.error());
  return coverage;
}

bool reads_without_place_list(std::string_view text) {
  JsonPull in(text);
  Coverage coverage;
  return pull_coverage(in, coverage, true) && in.finish();
}

}  // namespace vz::collect
