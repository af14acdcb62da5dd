#include "vz/collect/select/fill_count.h"

#include <algorithm>

#include "vz/collect/recorder/recorder.h"
#include "vz/collect/select/windows.h"
#include "vz/core/oneshot.h"

namespace vz::collect {
namespace {

// The coverage's own cell targets when it names any, else the defaults.
NameMap<double> targets_of(const std::optional<Coverage>& coverage) {
  if (coverage && coverage->core && !coverage->core->cell_targets.empty()) return coverage->core->cell_targets;
  return default_cell_targets();
}

double target_of(const NameMap<double>& targets, std::string_view pose) {
  const auto found = targets.find(std::string(pose));
  return found == targets.end() ? 0 : found->second;
}

// The snapshot of the recording under way, or none when the recorder answers nothing in time. A
// late answer finds the receiver gone and is dropped.
std::optional<PartSnapshot> ask_snapshot(const CloudSide& side) {
  if (!side.recorder) return std::nullopt;
  auto [reply, answer] = core::oneshot<PartSnapshot>();
  JobClock& clock = *side.clock;
  const auto deadline = clock.now() + kSnapshotWait;
  side.recorder->send(SnapshotMsg{std::move(reply)});  // dropped with the reply when the recorder is gone
  // The deadline runs on the job clock (a fake one in tests); the real wait is cut into short
  // slices so that the clock is read again between them, while an answer still ends it at once.
  constexpr std::chrono::milliseconds kSlice{100};
  while (true) {
    const auto now = clock.now();
    if (now >= deadline) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    auto snapshot = answer.recv_for(std::min(left, kSlice));
    if (snapshot) return std::move(*snapshot);
    if (snapshot.error() == core::RecvError::kSenderDropped) return std::nullopt;
  }
}

// The coverage to count with: the service's now when signed in (none after a 404), else the one
// kept. A coverage that can't be had now is the error, not the last one.
std::expected<std::optional<Coverage>, std::string> counting_coverage(const Cloud& cloud) {
  if (!cloud.token()) return Coverage::read_cached(cloud.coverage_file);
  auto coverage = Coverage::refresh(cloud);
  if (!coverage) return std::unexpected(coverage.error().display());
  return std::move(*coverage);
}

SelectionKind selection_kind(const core::Json& meta) {
  if (meta.is_object()) {
    const auto tag = meta.find("tag");
    if (tag != meta.end() && tag->is_string() && tag->get_ref<const std::string&>() == "onboard") {
      return SelectionKind::kOnboard;
    }
  }
  return SelectionKind::kGuided;
}

}  // namespace

NameMap<double> default_cell_targets() {
  return {{"front", 8}, {"left", 5}, {"right", 5}, {"up", 3}, {"down", 4}, {"hands", 4}};
}

std::expected<std::optional<CoverageSummary>, std::string> coverage_summary(const CloudSide& side) {
  if (!side.cloud_on()) return std::nullopt;
  auto coverage = Coverage::refresh(*side.cloud);
  if (!coverage) return std::unexpected(coverage.error().display());
  if (!coverage->has_value()) return std::nullopt;
  CoverageSummary summary;
  summary.thin = std::move((*coverage)->thin);
  for (const auto& [name, bin] : (*coverage)->bins) summary.have_total += bin.have_s;
  return summary;
}

FillAnswer fill_count(const CloudSide& side, const std::string& light) {
  if (!side.cloud_on()) return std::nullopt;
  auto counting = counting_coverage(*side.cloud);
  if (!counting) return std::unexpected(std::move(counting.error()));
  const std::optional<Coverage>& coverage = *counting;
  std::optional<std::string> current;
  if (auto seen = side.current_place(); seen && *seen) current = **seen;
  const NameMap<double> targets = targets_of(coverage);

  FillCount count;
  count.light = light;
  const NameMap<PlaceCell>* cells = nullptr;
  if (coverage && coverage->places && current) {
    const auto& places = *coverage->places;
    const auto place = std::find_if(places.begin(), places.end(), [&](const PlaceInfo& p) { return p.id == *current; });
    if (place != places.end()) {
      const auto lit = std::find_if(place->lights.begin(), place->lights.end(),
                                    [&](const PlaceLight& l) { return l.light == light; });
      cells = lit != place->lights.end() ? &lit->cells : &place->cells;
      count.place = place->id;
    }
  }
  for (std::string_view pose : kPoses) {
    CellFill fill{0, target_of(targets, pose), 0};
    if (cells) {
      if (const auto cell = cells->find(std::string(pose)); cell != cells->end())
        fill = {cell->second.have, cell->second.want, 0};
    }
    count.cells.emplace(pose, fill);
  }
  return count;
}

FillAnswer select_now(const CloudSide& side, const std::string& light) {
  if (!side.cloud_on()) return std::nullopt;
  const std::optional<PartSnapshot> snapshot = ask_snapshot(side);
  if (!snapshot) return std::nullopt;
  const SelectionKind kind = selection_kind(snapshot->meta);
  auto counting = counting_coverage(*side.cloud);
  if (!counting) return std::unexpected(std::move(counting.error()));
  const std::optional<Coverage>& coverage = *counting;
  const std::optional<PlaceMatch> match = side.select_with_coverage(*snapshot, coverage);
  const std::optional<Core> core = coverage ? coverage->core : std::nullopt;
  const std::vector<SelectedWindow> windows = side.select_windows(*snapshot, kind, core, match);
  const NameMap<double> targets = targets_of(coverage);

  const std::map<std::string, std::pair<double, double>>* poses = nullptr;
  if (match) {
    if (const auto lit = match->lights.find(light); lit != match->lights.end()) poses = &lit->second;
  }
  FillCount count;
  count.light = light;
  if (match) count.place = match->place;
  for (std::string_view pose : kPoses) {
    CellFill fill{0, target_of(targets, pose), 0};
    if (poses) {
      if (const auto found = poses->find(std::string(pose)); found != poses->end()) {
        fill.have = found->second.first;
        fill.want = found->second.second;
      }
    }
    for (const SelectedWindow& window : windows) {
      const bool covers = std::find(window.cells.begin(), window.cells.end(), pose) != window.cells.end();
      if (covers && window_light(window.cond) == light) ++fill.got;
    }
    count.cells.emplace(pose, fill);
  }
  return count;
}

}  // namespace vz::collect
