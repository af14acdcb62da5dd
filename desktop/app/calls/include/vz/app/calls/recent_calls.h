#pragma once
// What clip saving does now and what became of the latest recording runs, for the page: the
// collection log's per-chunk entries folded into one summary per run.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vz/collect/upload/collect_log.h"
#include "vz/collect/upload/upload_status.h"

namespace vz::app {

struct RecentCall {
  std::string run;
  std::string started;
  double seconds = 0;
  double tracked_s = 0;
  std::uint64_t kept = 0;
  std::optional<std::string> place;
  std::optional<std::string> light;
  std::vector<std::string> cells;
  std::map<std::string, double> rejected;  // ascending byte order
  std::string state;
  std::optional<std::string> why;
  std::string from;  // "app" or "call"
};

// One summary per run, latest start first, at most 8.
std::vector<RecentCall> list_recent_calls(const std::vector<vz::collect::LogEntry>& entries);

// The reply: {"now": {...}, "calls": [...], "waiting": bool}. `saving` is whether clip saving is
// on (both improve settings and the microphone granted).
std::string recent_calls_json(bool saving, const vz::collect::UploadStatus& status,
                              const std::vector<RecentCall>& calls, bool waiting);

}  // namespace vz::app
