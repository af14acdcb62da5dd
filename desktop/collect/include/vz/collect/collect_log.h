#pragma once
// The collection log, collect_log.json in the recordings root: what became of each recording the
// upload pipeline handled (its length, picks, cells, light, place and how far its upload got).
// The backend only reads it; the uploader rewrites it whole.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::collect {

enum class LogState : std::uint8_t { kChoosing, kSending, kSent, kKeptNone, kRefused, kFailed };

// The state's name in the file: "choosing", "sending", "sent", "kept_none", "refused", "failed".
std::string_view log_state_name(LogState state);

// One handled recording.
struct LogEntry {
  std::string chunk;     // the recording folder's name
  std::string run;
  std::string started;
  double seconds = 0;
  double tracked_s = 0;
  std::uint64_t picked = 0;
  std::vector<std::string> cells;
  std::optional<std::string> light;
  std::optional<std::string> place;
  std::map<std::string, double> rejected;   // seconds per rejection reason
  LogState state = LogState::kChoosing;
  std::optional<std::string> from;
  std::optional<std::string> why;
  bool operator==(const LogEntry&) const = default;
};

struct Log {
  // The entries of root/collect_log.json. Missing or unreadable: none, silently. A file that
  // doesn't parse: the line "vz-collect: <path>: <error>; starting over" and none.
  static std::vector<LogEntry> load(const std::filesystem::path& root);
};

// The entries of a collect_log.json text, or the reader's description of its first fault.
std::optional<std::vector<LogEntry>> read_collect_log(std::string_view text, std::string& error);

}  // namespace vz::collect
