#pragma once
// What the onboarding screens read of the coverage: the thin bins and the seconds held, and per
// pose cell how far one place and light is filled, from the coverage alone (fill_count) or with
// what the recording under way would add (select_now).
//
// All three block the calling thread (a blocking worker): one coverage request while signed in,
// and select_now up to 10 s more for the recorder's snapshot. None keeps state between calls,
// and all answer nothing at once, with no request, while the cloud is off.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/cloud/backend.h"

namespace vz::collect {

struct CoverageSummary {
  std::vector<std::string> thin;  // the coverage's thin bins, as given
  double have_total = 0;          // have_s summed over the bins in name order
  bool operator==(const CoverageSummary&) const = default;
};

struct CellFill {
  double have = 0;
  double want = 0;
  std::uint32_t got = 0;  // windows the recording under way would give the cell
  bool operator==(const CellFill&) const = default;
};

struct FillCount {
  std::string light;
  std::optional<std::string> place;
  std::map<std::string, CellFill> cells;  // always the six poses
  bool operator==(const FillCount&) const = default;
};

// The pose cells, in the order the onboarding walks them.
inline constexpr std::array<std::string_view, 6> kPoses{"front", "left", "right", "up", "down", "hands"};

// The windows a pose should get when the coverage names no cell targets.
[[nodiscard]] NameMap<double> default_cell_targets();

// The light a selected window was recorded in: "even", "behind" or "dark_room".
[[nodiscard]] std::string_view window_light(const std::vector<double>& cond);

// How long select_now waits for the recorder's snapshot.
inline constexpr std::chrono::seconds kSnapshotWait{10};

// Refreshes the coverage (and coverage.json). Nothing after a 404; the error's text on a failure.
[[nodiscard]] std::expected<std::optional<CoverageSummary>, std::string> coverage_summary(const CloudSide& side);
// Counts, nothing to count, or why the counts can't be had (the service's coverage didn't come).
using FillAnswer = std::expected<std::optional<FillCount>, std::string>;

// The place the camera sees now, in `light`. Signed in, from the coverage the service gives now:
// when it can't be had, its error's text rather than counts from an old or no coverage. Signed
// out, from the last coverage kept.
[[nodiscard]] FillAnswer fill_count(const CloudSide& side, const std::string& light);
// The recording under way, in `light`: nothing when the recorder can't be asked, records nothing
// (or fewer than two frames), or is silent for kSnapshotWait on side.clock; the coverage as for
// fill_count.
[[nodiscard]] FillAnswer select_now(const CloudSide& side, const std::string& light);

}  // namespace vz::collect
