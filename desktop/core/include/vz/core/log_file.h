#pragma once
// The log file: when nobody watches standard error (no terminal), it goes to vesmor.log in the
// log folder, and the previous run's lines stay there until the file grows over 5 MiB.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vz::core {

inline constexpr std::string_view kLogFileName = "vesmor.log";
inline constexpr std::string_view kOldLogFileName = "vesmor.log.1";
// A log larger than this moves to vesmor.log.1 at start-up; one exactly this size stays.
inline constexpr std::uintmax_t kLogRotateBytes = 5'242'880;

struct LogFileError {
  std::string detail;  // what failed, with the path
};

// Called once at start-up. When standard error is a terminal nothing happens (false). Otherwise
// standard error is sent to <folder>/vesmor.log (true); see redirect_to_log_file. On an error
// standard error stays where it was.
[[nodiscard]] std::expected<bool, LogFileError> redirect_stderr_to_log_file(const std::filesystem::path& folder,
                                                                            std::string_view version);

// Creates `folder` with missing parents, moves vesmor.log over vesmor.log.1 when it is larger
// than kLogRotateBytes, opens vesmor.log for appending (created with mode 0600), puts it on
// descriptor `target_fd` and writes the run's first line there.
[[nodiscard]] std::expected<void, LogFileError> redirect_to_log_file(const std::filesystem::path& folder,
                                                                     std::string_view version, int target_fd);

// "--- Vesmor {version} started {time}" (no newline), the time as format_rfc3339_local gives it.
std::string log_start_line(std::string_view version, std::chrono::system_clock::time_point now);

// Local time as RFC 3339: 2026-12-17T20:01:36.25+01:00 style, with a fraction of 3, 6 or 9
// digits (the fewest that show it exactly) only when the time is not a whole second.
std::string format_rfc3339_local(std::chrono::system_clock::time_point time);

}  // namespace vz::core
