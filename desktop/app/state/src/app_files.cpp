#include "vz/app/state/app_files.h"

#include <system_error>

#include "vz/core/files.h"
#include "vz/core/log.h"

namespace vz::app {

namespace fs = std::filesystem;

void copy_rejected(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::path source = folder / std::string(name);
  fs::copy_file(source, folder / (std::string(name) + ".rejected"), fs::copy_options::overwrite_existing, ec);
  if (ec) {
    vz::core::log_line(vz::core::kAppLog, "couldn't keep a copy of " + std::string(name) + ": " + ec.message());
  }
}

void reject_app_file(const fs::path& folder, std::string_view name, std::string_view error) {
  vz::core::log_line(vz::core::kAppLog, "ignoring " + std::string(name) + ", it doesn't parse: " + std::string(error));
  copy_rejected(folder, name);
}

std::optional<vz::core::Json> read_app_json(const fs::path& folder, std::string_view name) {
  auto json = vz::core::read_json_file(folder / std::string(name), kMaxAppFileBytes);
  if (json) return std::move(*json);
  switch (json.error().kind) {
    case vz::core::JsonFileError::Kind::kAbsent: break;
    case vz::core::JsonFileError::Kind::kNotUtf8:
      vz::core::log_line(vz::core::kAppLog, "ignoring " + std::string(name) + ", it isn't UTF-8");
      copy_rejected(folder, name);
      break;
    case vz::core::JsonFileError::Kind::kUnparsable: reject_app_file(folder, name, json.error().message); break;
  }
  return std::nullopt;
}

}  // namespace vz::app
