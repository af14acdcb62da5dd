#include "vz/shell/app_context.h"

#include <gtest/gtest.h>

#include <string>

#include "vz/core/version.h"
#include "vz/shell/web_shell.h"

namespace vz::shell {
namespace {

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
  EXPECT_EQ(context.description, "Vesmor desktop app");
}

TEST(AppContext, PolicyHeaderAddsTheNonceAndHashes) {
  const std::string hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(policy_header(build_app_context().policy, "N0nce", hashes),
            "base-uri 'none'; connect-src 'self' vzframe:; default-src 'self'; form-action 'none'; "
            "frame-src 'none'; img-src 'self' data: blob: vzframe: " VZ_SERVICE_ORIGIN
            "; media-src 'self' blob:; "
            "object-src 'none'; "
            "script-src 'self' 'nonce-N0nce' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'nonce-N0nce'");
}

TEST(AppContext, ThePolicyFollowsAnotherServiceOriginWhereverItNamesTheBuiltInOne) {
  SecurityPolicy policy = build_app_context().policy;
  replace_source(policy, VZ_SERVICE_ORIGIN, "http://127.0.0.1:4711");
  const std::string header = policy_header(policy, "N", {});
  EXPECT_NE(header.find("img-src 'self' data: blob: vzframe: http://127.0.0.1:4711;"), std::string::npos) << header;
  EXPECT_EQ(header.find(VZ_SERVICE_ORIGIN), std::string::npos) << header;
}

TEST(AppContext, ViewShowsOnlyPagesOfItsOwnOrigin) {
  struct Case {
    const char* uri;
    bool allowed;
  };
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
