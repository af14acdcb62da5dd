#include "vz/collect/upload/calltime_totals.h"

#include <map>
#include <optional>
#include <tuple>

#include "vz/collect/recorder/track.h"
#include "vz/core/json.h"

namespace vz::collect {

std::vector<CallTimeEntry> calltime_totals(const CallTime& ledger) {
  // An absent place orders before every id; std::string compares as unsigned bytes.
  using Key = std::tuple<std::optional<std::string>, std::string, std::string>;
  std::map<Key, double> sums;
  for (const auto& [day, entries] : ledger.days) {
    for (const CallTimeEntry& entry : entries) sums[Key(entry.place, entry.light, entry.cell)] += entry.s;
  }
  std::vector<CallTimeEntry> totals;
  totals.reserve(sums.size());
  for (const auto& [key, seconds] : sums) {
    totals.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), round_to(seconds, 3)});
  }
  return totals;
}

std::string calltime_totals_json(const std::vector<CallTimeEntry>& totals) {
  core::JsonStream out(core::JsonStream::Form::kCompact);
  out.begin_object().key("totals").begin_array();
  for (const CallTimeEntry& entry : totals) {
    out.begin_object();
    out.key("place").value(entry.place);
    out.key("light").value(entry.light);
    out.key("cell").value(entry.cell);
    out.key("s").value(entry.s);
    out.end_object();
  }
  out.end_array().end_object();
  return std::move(out).take();
}

}  // namespace vz::collect
