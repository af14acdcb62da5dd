#include "vz/collect/select/select_now.h"

#include "vz/collect/recorder/recorder.h"
#include "vz/collect/select/coverage_targets.h"
#include "vz/collect/select/select.h"

namespace vz::collect {

std::optional<PlaceMatch> select_with_coverage(const PartSnapshot& snapshot, const std::optional<Coverage>& coverage) {
  const Track* tracks[] = {&snapshot.track};
  std::optional<CoverageTargets> assigned = assign_places(tracks, coverage, false);
  if (!assigned) return std::nullopt;
  PlaceMatch match;
  match.place = std::move(assigned->place);
  for (const auto& [light, cells] : assigned->lights) {
    for (const auto& [cell, need] : cells) match.lights[light][cell] = {need.have, need.want};
  }
  match.hands_missing = std::move(assigned->regions);
  return match;
}

std::vector<SelectedWindow> select_snapshot_windows(const PartSnapshot& snapshot, SelectionKind kind,
                                                    const std::optional<Core>& core,
                                                    const std::optional<PlaceMatch>& match) {
  std::optional<CoverageTargets> place;
  if (match) {
    place.emplace();
    place->place = match->place;
    place->regions = match->hands_missing;
    for (const auto& [light, cells] : match->lights) {
      for (const auto& [cell, need] : cells) place->lights[light][cell] = CellNeed{need.first, need.second};
    }
  }
  const SelectPart parts[] = {SelectPart{snapshot.meta, snapshot.part, snapshot.track, snapshot.seconds}};
  const RecordingKind recording_kind = kind == SelectionKind::kOnboard ? RecordingKind::kOnboard
                                                                       : RecordingKind::kGuided;
  const Windows windows = select_windows(snapshot.recording, recording_kind, parts, core, place);
  std::vector<SelectedWindow> out;
  for (const Window& window : windows.windows) out.push_back(SelectedWindow{window.cond, window.cells});
  return out;
}

}  // namespace vz::collect
