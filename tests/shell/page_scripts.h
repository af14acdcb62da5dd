#pragma once
// Test helpers over a page's markup: its inline scripts and their policy hashes, computed here
// independently of the build that lists them.
#include <glib.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "vz/core/hash.h"

namespace vz::shell::test {

// The contents of the <script> elements without a src, in document order.
inline std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  static const std::regex script(R"(<script\b(?![^>]*\bsrc\s*=)[^>]*>([\s\S]*?)</script>)", std::regex::icase);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it)
    scripts.push_back((*it)[1].str());
  return scripts;
}

// "'sha256-<Base64>'" of an inline script, as a security policy lists it.
inline std::string script_hash(std::string_view script) {
  vz::core::Sha256 sha;
  sha.update(script);
  auto digest = sha.final();
  gchar* encoded = g_base64_encode(digest.data(), digest.size());
  std::string hash = "'sha256-" + std::string(encoded) + "'";
  g_free(encoded);
  return hash;
}

}  // namespace vz::shell::test
