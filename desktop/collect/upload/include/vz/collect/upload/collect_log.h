#pragma once
// The collection log, collect_log.json in the recordings root: what became of each recording the
// upload pipeline handled (its length, picks, cells, light, place and how far its upload got).
// The backend only reads it; the uploader rewrites it whole.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/collect/recorder/io_error.h"
#include "vz/core/json.h"

namespace vz::collect {

enum class LogState : std::uint8_t { kChoosing, kSending, kSent, kKeptNone, kRefused, kFailed };

// The state's name in the file: "choosing", "sending", "sent", "kept_none", "refused", "failed".
std::string_view log_state_name(LogState state);

// One handled recording.
struct LogEntry {
  std::string chunk;  // the recording folder's name
  std::string run;
  std::string started;
  double seconds = 0;
  double tracked_s = 0;
  std::uint64_t picked = 0;
  std::vector<std::string> cells;
  std::optional<std::string> light;
  std::optional<std::string> place;
  std::map<std::string, double> rejected;  // seconds per rejection reason
  LogState state = LogState::kChoosing;
  std::optional<std::string> from;
  std::optional<std::string> why;
  bool operator==(const LogEntry&) const = default;

  // The first entry of a recording, from its folder name and its segments.json: run, started and
  // from when they are strings (run falls back to the name), seconds from the first segment's
  // "end", state choosing, everything else empty.
  static LogEntry for_recording(std::string chunk, const core::Json& segments);
};

struct Log {
  // The entries of root/collect_log.json. Missing or unreadable: none, silently. A file that
  // doesn't parse: the line "vz-collect: <path>: <error>; starting over" and none.
  static std::vector<LogEntry> load(const std::filesystem::path& root);

  // Sorts by (started, chunk) in byte order, keeps the last 100 and replaces the file. A file that
  // is there but doesn't parse is first kept aside as collect_log.json.rejected.
  [[nodiscard]] static std::expected<void, IoError> save(const std::filesystem::path& root,
                                                         std::vector<LogEntry> entries);

  // Replaces the entry with the same chunk where it stands, or appends it, and saves.
  [[nodiscard]] static std::expected<void, IoError> put(const std::filesystem::path& root, LogEntry entry);

  // The entry of `chunk` becomes sent (kept_none when it picked nothing) without a why. False, and
  // nothing written, when the log has no such entry.
  [[nodiscard]] static std::expected<bool, IoError> mark_sent(const std::filesystem::path& root,
                                                              std::string_view chunk);

  // The entry of `chunk` gets `state` and `why`; false, and nothing written, without such an entry.
  [[nodiscard]] static std::expected<bool, IoError> set_state(const std::filesystem::path& root, std::string_view chunk,
                                                              LogState state, std::string why);
};

// The text Log::save writes for `entries` as they stand (no sorting or trimming).
std::string collect_log_text(const std::vector<LogEntry>& entries);

// The entries of a collect_log.json text, or the reader's description of its first fault.
std::optional<std::vector<LogEntry>> read_collect_log(std::string_view text, std::string& error);

}  // namespace vz::collect
