#pragma once
// Reading the app's own JSON files: size-capped, strictly parsed, bad ones logged and kept aside.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vz/core/json.h"

namespace vz::app {

// The largest settings, looks or voices file read; a larger one counts as broken.
inline constexpr std::size_t kMaxAppFileBytes = 16u << 20;

// folder/name parsed, or nothing. Missing or unreadable: silent. Not UTF-8: logged "ignoring
// {name}, it isn't UTF-8" and copied aside. Unparsable: logged "ignoring {name}, it doesn't parse:
// {error}" and copied aside.
std::optional<vz::core::Json> read_app_json(const std::filesystem::path& folder, std::string_view name);

// A file that parsed but did not make a record: logged like an unparsable one and copied aside.
void reject_app_file(const std::filesystem::path& folder, std::string_view name, std::string_view error);

// Copies folder/name to folder/name.rejected (one generation), so that the next save keeps it.
void copy_rejected(const std::filesystem::path& folder, std::string_view name);

}  // namespace vz::app
