#pragma once
// Diagnostics: one line each on standard error, begun with the caller's prefix.
#include <exception>
#include <string>
#include <string_view>

namespace vz::core {

inline constexpr std::string_view kAppLog = "Vesmor: ";
inline constexpr std::string_view kEngineLog = "vz_engine: ";
inline constexpr std::string_view kCollectLog = "vz-collect: ";

// Writes prefix + message + "\n" to standard error with a single write, so lines from different
// threads never interleave. Safe from any thread; never throws.
void log_line(std::string_view prefix, std::string_view message) noexcept;

// The text of a caught exception for a log line: what() of a std::exception, else a fixed text.
std::string describe_exception(std::exception_ptr error);

}  // namespace vz::core
