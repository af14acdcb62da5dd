#pragma once
// The application context: the fixed configuration the shell needs before it opens anything
// (identity, the one window, the page's security policy, the updater settings, the page files).
// Generated at build time; nothing in it changes at run time.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vz::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0, height = 0;          // inner size, points
  int min_width = 0, min_height = 0;  // points
  bool visible = false;               // at creation
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // https only
  std::string pubkey;                  // Base64 of a minisign public-key file, 152 characters
};

// One file of the page, served from the app-asset scheme.
struct Asset {
  std::string_view path;       // "/index.html"
  std::string_view mime_type;  // "text/html"
  std::span<const std::uint8_t> bytes;
};

struct AssetTable {
  std::span<const Asset> files;
  // "'sha256-<Base64>'" of every inline script of index.html, found by the build.
  std::vector<std::string> script_hashes;

  const Asset* find(std::string_view path) const;
};

// Directive name and sources, in the order the header lists them.
using SecurityPolicy = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct AppContext {
  std::string identifier;
  std::string product_name;
  std::string version;      // three dot-separated numbers
  std::string description;
  WindowConfig window;
  UpdaterConfig updater;
  SecurityPolicy policy;
  AssetTable assets;
};

// Builds the context from the generated constants; cannot fail.
AppContext build_app_context();

// The policy with a per-response nonce added to script-src and style-src and the inline-script
// hashes added to script-src, as one header value ("base-uri 'none'; connect-src ...").
std::string policy_header(const SecurityPolicy& policy, std::string_view nonce,
                          std::span<const std::string> script_hashes);

// The app-asset scheme and its origin; the page is served at kAppOrigin + "/index.html".
inline constexpr std::string_view kAppScheme = "vzapp";
inline constexpr std::string_view kAppOrigin = "vzapp://localhost";
inline constexpr std::string_view kFrameScheme = "vzframe";

// Placeholders in index.html that each response replaces with its nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__VZ_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VZ_STYLE_NONCE__";

// The generated table of desktop/web/shell-page (replaced by the real page's files later).
const AssetTable& shell_page_assets();

}  // namespace vz::shell
