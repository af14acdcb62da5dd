#pragma once
// The selection over the part being recorded, for the fill counts: the place assignment of its
// track and the windows select_windows would take from it now. Bound into CloudSide by the
// application's backend.
#include <optional>
#include <vector>

#include "vz/collect/cloud/coverage.h"
#include "vz/collect/cloud/selection_hooks.h"

namespace vz::collect {

// assign_places over the part's track, without raw counts.
std::optional<PlaceMatch> select_with_coverage(const PartSnapshot& snapshot, const std::optional<Coverage>& coverage);

// The windows of the part as select_windows picks them (kind onboard or guided).
std::vector<SelectedWindow> select_snapshot_windows(const PartSnapshot& snapshot, SelectionKind kind,
                                                    const std::optional<Core>& core,
                                                    const std::optional<PlaceMatch>& match);

}  // namespace vz::collect
