#include "vz/shell/app_context.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <string>

#include "vz/core/hash.h"
#include "vz/core/version.h"
#include "vz/shell/web_shell.h"

namespace vz::shell {
namespace {

std::string base64_sha256(std::string_view text) {
  vz::core::Sha256 sha;
  sha.update(text);
  auto digest = sha.final();
  gchar* encoded = g_base64_encode(digest.data(), digest.size());
  std::string result(encoded);
  g_free(encoded);
  return result;
}

TEST(AppContext, CarriesTheIdentityWindowAndUpdaterSettings) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.identifier, "com.vesmor.desktop");
  EXPECT_EQ(context.product_name, "Vesmor");
  EXPECT_EQ(context.version, vz::core::kVersion);
  const WindowConfig& w = context.window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Vesmor");
  EXPECT_EQ(std::tuple(w.width, w.height, w.min_width, w.min_height, w.visible),
            std::tuple(1280, 880, 960, 680, false));
  ASSERT_EQ(context.updater.endpoints.size(), 1u);
  EXPECT_TRUE(context.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(context.updater.endpoints[0].ends_with("/app/latest.json"));
  EXPECT_EQ(context.updater.pubkey.size(), 152u);
}

TEST(AppContext, PageTableHoldsThePageAndTheHashOfItsInlineScript) {
  const AssetTable& assets = build_app_context().assets;
  const Asset* page = assets.find("/index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->mime_type, "text/html");
  ASSERT_NE(assets.find("/app.js"), nullptr);
  EXPECT_EQ(assets.find("/app.js")->mime_type, "text/javascript");
  EXPECT_EQ(assets.find("/missing.js"), nullptr);

  const std::string html(reinterpret_cast<const char*>(page->bytes.data()), page->bytes.size());
  const std::size_t open = html.find('>', html.find("<script nonce")) + 1;
  const std::string inline_script = html.substr(open, html.find("</script>", open) - open);
  ASSERT_EQ(assets.script_hashes.size(), 1u);
  EXPECT_EQ(assets.script_hashes[0], "'sha256-" + base64_sha256(inline_script) + "'");
}

TEST(AppContext, PolicyHeaderAddsTheNonceAndHashes) {
  const std::string hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(policy_header(build_app_context().policy, "N0nce", hashes),
            "base-uri 'none'; connect-src 'self' vzframe:; default-src 'self'; form-action 'none'; "
            "frame-src 'none'; img-src 'self' data: blob: vzframe: https:; object-src 'none'; "
            "script-src 'self' 'nonce-N0nce' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'nonce-N0nce'");
}

TEST(AppContext, ViewShowsOnlyPagesOfItsOwnOrigin) {
  struct Case { const char* uri; bool allowed; };
  const Case cases[] = {
      {"vzapp://localhost/index.html", true},
      {"vzapp://localhost/", true},
      {"vzapp://localhost.evil.example/index.html", false},
      {"vzapp://other/index.html", false},
      {"https://example.com/", false},
      {"vzframe://localhost/next", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(WebShell::may_navigate_to(c.uri), c.allowed);
  }
}

TEST(AppContext, LanguageScriptWritesTheTagAsJson) {
  EXPECT_EQ(WebShell::language_script("ja"), "window.__VZ_LANG = \"ja\";");
  EXPECT_EQ(WebShell::language_script("zh-TW"), "window.__VZ_LANG = \"zh-TW\";");
  EXPECT_EQ(WebShell::language_script("a\"</script>"), "window.__VZ_LANG = \"a\\\"</script>\";");
  EXPECT_EQ(WebShell::language_script("\xff"), "window.__VZ_LANG = \"en\";") << "not UTF-8";
}

}  // namespace
}  // namespace vz::shell
