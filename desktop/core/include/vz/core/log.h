#pragma once
// Diagnostics: one line each on standard error, begun with the caller's prefix.
#include <string_view>

namespace vz::core {

inline constexpr std::string_view kAppLog = "Vesmor: ";
inline constexpr std::string_view kEngineLog = "vz_engine: ";
inline constexpr std::string_view kCollectLog = "vz-collect: ";

// Writes prefix + message + "\n" to standard error with a single write, so lines from different
// threads never interleave. Safe from any thread; never throws.
void log_line(std::string_view prefix, std::string_view message) noexcept;

}  // namespace vz::core
