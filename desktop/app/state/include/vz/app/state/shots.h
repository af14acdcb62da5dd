#pragma once
// The guided recording's shot catalogue: the built-in document shots.json (the page imports the
// same file), parsed once into `Shot` records, and the lookups by name and by coverage bin.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vz/core/json.h"

namespace vz::app {

struct Shot {
  std::string name;
  double seconds = 0;
  bool frontal = false;
  std::vector<std::string> bins;
  std::vector<std::string> cells;  // empty when the entry has none
  std::string instruction;
  std::vector<std::pair<double, std::string>> cues;  // seconds from the shot's start, English text
  vz::core::Json check;                              // kept as written; null when absent
  bool local = false;
};

// The built-in document's text (generated from desktop/web/shots.json).
std::string_view shots_document();

// Reads a catalogue document; keys the record does not hold (`move`, `moves`, `coach`, `poses`,
// anything else) are skipped. An entry without one of the required keys rejects the document.
std::expected<std::vector<Shot>, std::string> parse_shots(std::string_view text);

// The built-in catalogue in document order, parsed on first use from any thread. The program
// stops with "shots.json parses" when it does not.
const std::vector<Shot>& shots_table();

// Names starting with the five bytes "fill_" are fill shots: never in a full run nor chosen by bin.
bool is_fill_shot(std::string_view name);

// The shots that are not fill shots, in catalogue order.
std::vector<std::string> all_shot_names();

// The shots that are not fill shots and share at least one bin (exact bytes) with `bins`.
std::vector<std::string> shots_for_bins(const std::vector<std::string>& bins);

// The shot of exactly this name, or null.
const Shot* find_shot(std::string_view name);

}  // namespace vz::app
