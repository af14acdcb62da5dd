#pragma once
// What the recordings still lack, as the service's coverage sees it: the thin bins an ordinary
// shot can fill, and during a fill run the per-cell counts for the run's light condition.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vz/app/state/app_state.h"
#include "vz/app/state/capture.h"
#include "vz/collect/select/fill_count.h"

namespace vz::app {

// The user has nothing recorded or made yet: a guided run then records every shot.
bool nothing_recorded_yet(const AppState& state);

// {"thin","fresh","first"}: thin bins that some ordinary shot covers, in the coverage's order.
std::string gaps_json(const std::optional<vz::collect::CoverageSummary>& coverage, bool first);

// "dark_room", "behind" or "even" from the face status (background against face brightness).
std::string light_condition(const std::optional<FaceStatus>& status);

// {"place","light","cells":{name:{"have","got","want"}}}.
std::string fill_count_json(const vz::collect::FillCount& count);

// The wait before asking for the counts of the recording in progress; tests shorten it.
std::function<void(std::chrono::milliseconds)>& fill_count_wait();

}  // namespace vz::app
