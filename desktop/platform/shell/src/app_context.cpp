#include "vz/shell/app_context.h"

#include <algorithm>

namespace vz::shell {

const Asset* AssetTable::find(std::string_view path) const {
  auto found = std::find_if(files.begin(), files.end(), [&](const Asset& asset) { return asset.path == path; });
  return found == files.end() ? nullptr : &*found;
}

void replace_source(SecurityPolicy& policy, std::string_view from, const std::string& to) {
  for (auto& [directive, sources] : policy) {
    std::replace(sources.begin(), sources.end(), std::string(from), to);
  }
}

std::string policy_header(const SecurityPolicy& policy, std::string_view nonce,
                          std::span<const std::string> script_hashes) {
  std::string header;
  for (const auto& [directive, sources] : policy) {
    if (!header.empty()) header += "; ";
    header += directive;
    for (const std::string& source : sources) header += " " + source;
    if (directive == "script-src" || directive == "style-src") header += " 'nonce-" + std::string(nonce) + "'";
    if (directive == "script-src")
      for (const std::string& hash : script_hashes) header += " " + hash;
  }
  return header;
}

}  // namespace vz::shell
