#include "vz/app/state/shots.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vz::app {
namespace {

using vz::core::Json;

std::expected<std::vector<std::string>, std::string> texts(const Json& value, std::string_view key) {
  if (!value.is_array()) return std::unexpected(std::string(key) + " is not a list");
  std::vector<std::string> out;
  for (const Json& item : value) {
    if (!item.is_string()) return std::unexpected(std::string(key) + " holds a non-text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<Shot, std::string> read_shot(const Json& entry) {
  if (!entry.is_object()) return std::unexpected("an entry is not an object");
  auto missing = [&](std::string_view key) { return std::unexpected("an entry has no " + std::string(key)); };
  Shot shot;
  auto name = entry.find("name");
  if (name == entry.end() || !name->is_string()) return missing("name");
  shot.name = name->get<std::string>();
  auto seconds = entry.find("seconds");
  if (seconds == entry.end() || !seconds->is_number()) return missing("seconds");
  shot.seconds = seconds->get<double>();
  auto frontal = entry.find("frontal");
  if (frontal == entry.end() || !frontal->is_boolean()) return missing("frontal");
  shot.frontal = frontal->get<bool>();
  auto bins = entry.find("bins");
  if (bins == entry.end()) return missing("bins");
  auto bin_list = texts(*bins, "bins");
  if (!bin_list) return std::unexpected(bin_list.error());
  shot.bins = std::move(*bin_list);
  if (auto cells = entry.find("cells"); cells != entry.end()) {
    auto cell_list = texts(*cells, "cells");
    if (!cell_list) return std::unexpected(cell_list.error());
    shot.cells = std::move(*cell_list);
  }
  auto instruction = entry.find("instruction");
  if (instruction == entry.end() || !instruction->is_string()) return missing("instruction");
  shot.instruction = instruction->get<std::string>();
  auto cues = entry.find("cues");
  if (cues == entry.end() || !cues->is_array()) return missing("cues");
  for (const Json& cue : *cues) {
    if (!cue.is_array() || cue.size() != 2 || !cue[0].is_number() || !cue[1].is_string()) {
      return std::unexpected("a cue of " + shot.name + " is not a [seconds, text] pair");
    }
    shot.cues.emplace_back(cue[0].get<double>(), cue[1].get<std::string>());
  }
  if (auto check = entry.find("check"); check != entry.end()) shot.check = *check;
  if (auto local = entry.find("local"); local != entry.end()) {
    if (!local->is_boolean()) return std::unexpected("local of " + shot.name + " is not a bool");
    shot.local = local->get<bool>();
  }
  return shot;
}

}  // namespace

std::expected<std::vector<Shot>, std::string> parse_shots(std::string_view text) {
  auto json = vz::core::parse_json(text);
  if (!json) return std::unexpected(json.error().message);
  if (!json->is_array()) return std::unexpected("the catalogue is not a list");
  std::vector<Shot> shots;
  for (const Json& entry : *json) {
    auto shot = read_shot(entry);
    if (!shot) return std::unexpected(shot.error());
    shots.push_back(std::move(*shot));
  }
  return shots;
}

const std::vector<Shot>& shots_table() {
  static const std::vector<Shot> table = [] {
    auto parsed = parse_shots(shots_document());
    if (!parsed) {
      std::fprintf(stderr, "shots.json parses: %s\n", parsed.error().c_str());
      std::abort();
    }
    return std::move(*parsed);
  }();
  return table;
}

bool is_fill_shot(std::string_view name) { return name.starts_with("fill_"); }

std::vector<std::string> all_shot_names() {
  std::vector<std::string> names;
  for (const Shot& shot : shots_table()) {
    if (!is_fill_shot(shot.name)) names.push_back(shot.name);
  }
  return names;
}

std::vector<std::string> shots_for_bins(const std::vector<std::string>& bins) {
  std::vector<std::string> names;
  for (const Shot& shot : shots_table()) {
    if (is_fill_shot(shot.name)) continue;
    bool covers = std::ranges::any_of(
        shot.bins, [&](const std::string& have) { return std::ranges::find(bins, have) != bins.end(); });
    if (covers) names.push_back(shot.name);
  }
  return names;
}

const Shot* find_shot(std::string_view name) {
  for (const Shot& shot : shots_table()) {
    if (shot.name == name) return &shot;
  }
  return nullptr;
}

}  // namespace vz::app
