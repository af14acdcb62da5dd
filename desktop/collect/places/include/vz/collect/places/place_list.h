#pragma once
// The places list the UI shows: the rooms the service knows for the user, the pose cells it asks
// for, the voice coverage, and whether nothing has been recorded or made yet.
#include <optional>
#include <string>
#include <vector>

#include "vz/collect/cloud/coverage.h"

namespace vz::collect {

struct Places {
  std::vector<std::string> cells;
  std::vector<PlaceInfo> places;
  bool first = false;
  std::optional<VoiceCover> voice;
  bool operator==(const Places&) const = default;
};

// The cells asked for when the service names none: front, left, right, up, down, hands.
const std::vector<std::string>& default_place_cells();

// The list a coverage holds; none when it has no list of places. The coverage's other members
// never reach it.
std::optional<Places> places_of(const Coverage& coverage);

// Readies the list for the UI: `first` set, the default cells when the list has none (a list of
// the service's stays as it came), the places most recently seen first (last_seen compared byte
// by byte; equal ones keep the service's order).
void finish_places(Places& list, bool first);

// The compact answer: {"cells","places","first","voice"}; a place's cells by name with their
// members have, want, score, ok, raw, days, test; `hands` left out when absent.
std::string places_json(const Places& list);

}  // namespace vz::collect
