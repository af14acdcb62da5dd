#pragma once
// What the selection still wants per light condition and head pose for a set of recordings: the
// plan of the place their place blocks match (assign_places), else a generic table from the
// coverage's core targets or fixed defaults.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vz/collect/cloud/coverage.h"
#include "vz/collect/recorder/track.h"

namespace vz::collect {

struct CellNeed {
  double have = 0;
  double want = 0;
  bool operator==(const CellNeed&) const = default;
};

struct CoverageTargets {
  std::vector<std::string> regions;                               // the hand positions still wanted
  std::optional<std::string> place;                               // none for the generic table
  std::map<std::string, std::map<std::string, CellNeed>> lights;  // light -> pose -> need
  bool operator==(const CoverageTargets&) const = default;
};

// The tracks' place blocks (their unit mean) matched against the coverage's place centroids: the
// matched place's coverage per light and cell (cells it lacks want the core's cell_targets or the
// defaults; with count_raw a cell holds the larger of have and raw) and its missing hands. None
// without coverage, without place_centroids, or without a track whose block gives a centroid.
std::optional<CoverageTargets> assign_places(std::span<const Track* const> tracks,
                                             const std::optional<Coverage>& coverage, bool count_raw);

// assign_places without raw counts, else the generic table: every light with the core's targets
// (or front 8, left 5, right 5, up 3, down 4, hands 4) wanted and nothing held, the six regions,
// no place.
CoverageTargets coverage_targets(std::span<const Track* const> tracks, const std::optional<Coverage>& coverage);

}  // namespace vz::collect
