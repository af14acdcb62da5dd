#pragma once
// The call time report: the ledger's seconds added up over its kept days.
#include <string>
#include <vector>

#include "vz/collect/upload/calltime.h"

namespace vz::collect {

// One entry per (place, light, cell) found on any day, its seconds summed over the days and
// rounded to three decimals; entries without a place first, then by place, light and cell (bytes).
std::vector<CallTimeEntry> calltime_totals(const CallTime& ledger);

// {"totals":[{"place","light","cell","s"},...]}, compact.
std::string calltime_totals_json(const std::vector<CallTimeEntry>& totals);

}  // namespace vz::collect
