#pragma once
// What the fill counts ask of the place recognition and of the selection of recorded windows.
// Those belong to the places and upload code; until they are bound, CloudSide holds the defaults
// below (no place, no match, no windows), and the fill counts then rest on the targets alone.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vz/collect/cloud/coverage.h"

namespace vz::collect {

struct PartSnapshot;

// Where a recording was made, matched against the coverage's places.
struct PlaceMatch {
  std::optional<std::string> place;  // the coverage place; none when no place matches
  // Per light name, per pose name: (have, want) in the units of the coverage's cells.
  std::map<std::string, std::map<std::string, std::pair<double, double>>> lights;
  std::vector<std::string> hands_missing;  // the hand positions the place still wants
};

// How a recording is selected: as an onboarding recording or as a guided one.
enum class SelectionKind { kOnboard, kGuided };

// One window the selection would take: its condition values (the third times 4 is its light
// ratio) and the pose names it covers.
struct SelectedWindow {
  std::vector<double> cond;
  std::vector<std::string> cells;
};

// The place the camera sees now: its id, none when no place is recognised, or a failure text.
using CurrentPlaceHook = std::function<std::expected<std::optional<std::string>, std::string>()>;
// The place match of the recording under way, against the coverage when there is one.
using SelectWithCoverageHook =
    std::function<std::optional<PlaceMatch>(const PartSnapshot&, const std::optional<Coverage>&)>;
// The windows the upload pipeline's selection would take from the recording under way.
using SelectWindowsHook = std::function<std::vector<SelectedWindow>(
    const PartSnapshot&, SelectionKind, const std::optional<Core>&, const std::optional<PlaceMatch>&)>;

}  // namespace vz::collect
