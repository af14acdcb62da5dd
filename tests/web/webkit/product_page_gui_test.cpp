// The product's own page in the shell's real window: served from the embedded table with the
// product's policy and nonces, over a scripted command layer. Snapshots go to
// <build>/test-artefacts/web/product/<screen>-<lang>-<mode>.png.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "page_window.h"
#include "test_frames.h"
#include "vz/core/json.h"
#include "vz/shell/compact_mode.h"
#include "vz/shell/glib_main_queue.h"
#include "vz/shell/window_port.h"

namespace vz::web::test {
namespace {

namespace fs = std::filesystem;
using vz::core::Json;
using vz::shell::BridgeReply;

const fs::path kArtefacts = fs::path(VZ_TEST_ARTEFACTS) / "product";

// A signed-in snapshot with what the page frame reads.
Json signed_in_state(const std::string& theme) {
  return Json::parse(R"({"enabled": true, "values": {}, "lookId": "default",
    "looks": [{"id": "default", "name": "Default"}], "camera": "default", "cameras": [],
    "status": "running", "statusMessage": null, "onboard": {"pane": "done"},
    "settings": {"launchAtLogin": false, "improve": false, "improveAsked": true, "improveVoice": false,
                 "theme": ")" +
                     theme + R"(", "earlyUpdates": false, "eyeContact": false, "palette": "default",
                 "palettes": [], "compact": false},
    "signedIn": true, "account": {"email": "ada@example.com", "error": "", "born": null, "locked": false}})");
}

// The command layer as a script: get_state answers the snapshot, every other command null; the
// names called are kept in order. `after_get_state` runs once get_state is answered (the app's
// next push, say).
struct ScriptedCommands {
  Json state;
  std::vector<std::string> calls;
  std::function<void()> after_get_state;

  vz::shell::CommandSink sink() {
    return [this](const std::string& name, const std::string&, BridgeReply& reply) {
      calls.push_back(name);
      reply.ok(name == "get_state" ? vz::core::to_compact_json(state) : "null");
      if (name == "get_state" && after_get_state) after_get_state();
      return true;
    };
  }
};

class ProductPage : public testing::Test {
 protected:
  std::unique_ptr<PageWindow> open(const std::string& lang = "en", const std::string& theme = "system",
                                   std::function<void(PageWindow&)> prepare = {}) {
    if (commands_.state.is_null()) commands_.state = signed_in_state(theme);
    vz::shell::WebShellOptions options;
    options.context = context_with(nullptr);
    options.language_tag = lang;
    options.commands = commands_.sink();
    options.frames = test_frame_handler(VZ_TEST_PICTURES, {});
    auto window = std::make_unique<PageWindow>(std::move(options), std::move(prepare));
    EXPECT_TRUE(window->loaded());
    // Start-up is done once it asked for frames.
    PageWindow::run_until([&] { return std::ranges::count(commands_.calls, "set_preview_active") > 0; },
                          std::chrono::seconds(20));
    return window;
  }

  static Json js(PageWindow& window, const std::string& body) {
    const std::string text = window.run_js(body);
    auto parsed = vz::core::parse_json(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(Json());
  }

  ScriptedCommands commands_;
};

TEST_F(ProductPage, LoadsInTheShellWindowAndBuildsTheMainScreenFromASignedInSnapshot) {
  auto window = open();
  const Json page = js(*window, R"JS(return JSON.stringify({
    title: document.title, inApp: document.documentElement.classList.contains("in-app"),
    origin: location.origin, page: !!document.querySelector("#app > div.page > main.body > section.preview"),
    top: !!document.querySelector("#app > div.page > header.top[data-vz-drag-region]"),
    hidden: document.querySelector("#app > div.page")?.hidden,
    brandLeft: document.querySelector("header.top .brand")?.getBoundingClientRect().left }))JS");
  EXPECT_EQ(page["title"], "Vesmor");
  EXPECT_EQ(page["inApp"], true);
  EXPECT_EQ(page["page"], true);
  EXPECT_EQ(page["top"], true);
  EXPECT_EQ(page["hidden"], false);
  EXPECT_EQ(page["brandLeft"], 30) << "the shell's window keeps its buttons out of the page";
  ASSERT_GE(commands_.calls.size(), 2u);
  EXPECT_EQ(commands_.calls[0], "get_state");
  EXPECT_TRUE(window->violations().empty()) << window->violations().front();
  EXPECT_TRUE(window->snapshot(kArtefacts / "main-en-light.png"));
}

// After a restart with a saved sign-in the first snapshot has the camera still starting; the app
// pushes "running" as soon as it has answered, while the page is still being built.
TEST_F(ProductPage, AfterARestartThePushThatFollowsTheFirstSnapshotMakesTheStageLive) {
  for (const std::string lang : {"en", "zh-TW"}) {
    SCOPED_TRACE(lang);
    commands_ = {};
    commands_.state = signed_in_state("light");
    commands_.state["status"] = "starting";
    Json running = commands_.state;
    running["status"] = "running";
    PageWindow* shown = nullptr;
    commands_.after_get_state = [&] { shown->shell().emit("state", vz::core::to_compact_json(running)); };
    auto window = open(lang, "light", [&](PageWindow& w) { shown = &w; });
    const auto view = [&] {
      return window->run_js(R"JS(return document.querySelector("section.preview .stage")?.dataset.view ?? "none";)JS");
    };
    EXPECT_TRUE(PageWindow::run_until([&] { return view() == "live"; }, std::chrono::seconds(20)))
        << "the stage stayed " << view();
    // The saving-off line's link is a text link, not the engine's plain button.
    const Json link = js(*window, R"JS(const link = document.querySelector(".saving-off-line .text-link");
      const style = link && getComputedStyle(link);
      return JSON.stringify({ shown: !!link && link.getClientRects().length > 0, underline: style?.textDecorationLine ?? "",
                              border: style?.borderTopWidth ?? "" });)JS");
    EXPECT_EQ(link["shown"], true);
    EXPECT_EQ(link["underline"], "underline");
    EXPECT_EQ(link["border"], "0px");
    EXPECT_TRUE(window->snapshot(kArtefacts / ("main-after-restart-" + lang + "-light.png")));
  }
}

// The product's own window (a web view in it, not a plain widget) takes the compact frame: the X
// window itself is 340 x 271, wholly on the 1280-wide screen with its expand button, and it comes
// back to the normal size after.
TEST_F(ProductPage, TheWebViewWindowShrinksToTheCompactPanelAndGrowsBack) {
  for (const std::string lang : {"en", "zh-TW"}) {
    SCOPED_TRACE(lang);
    commands_ = {};
    auto window = open(lang, "light");
    GtkWindow* gtk = window->shell().main_window();
    vz::shell::GtkCompactWindow compact(gtk);
    vz::shell::CompactState state;
    const auto no_request = [] { return false; };
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
    ASSERT_NE(gdk, nullptr);
    const auto x_size = [&] { return std::pair(gdk_window_get_width(gdk), gdk_window_get_height(gdk)); };
    ASSERT_TRUE(PageWindow::run_until([&] { return x_size() == std::pair(1280, 880); }, std::chrono::seconds(10)));

    Json compact_state = commands_.state;
    compact_state["settings"]["compact"] = true;
    window->shell().emit("state", vz::core::to_compact_json(compact_state));
    vz::shell::apply_compact(state, compact, true, no_request);
    EXPECT_TRUE(PageWindow::run_until([&] { return x_size() == std::pair(340, 271); }, std::chrono::seconds(10)))
        << "the X window is " << x_size().first << " x " << x_size().second;
    const Json page = js(*window, R"JS(
      await new Promise((resolve) => setTimeout(resolve, 300));
      const expand = document.querySelector(".compact-top button")?.getBoundingClientRect();
      return JSON.stringify({ width: innerWidth, height: innerHeight, compact: document.documentElement.classList.contains("compact"),
                              expandRight: expand ? expand.right : -1 }))JS");
    EXPECT_EQ(page["width"], 340);
    EXPECT_EQ(page["height"], 271);
    EXPECT_EQ(page["compact"], true);
    EXPECT_GT(page["expandRight"].get<double>(), 0.0);
    EXPECT_LE(page["expandRight"].get<double>(), 340.0);
    gint x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    EXPECT_GE(x, 0);
    EXPECT_LE(x + 340, 1280) << "the panel is off the screen's right edge";
    EXPECT_TRUE(window->snapshot(kArtefacts / ("compact-" + lang + "-light.png")));

    window->shell().emit("state", vz::core::to_compact_json(commands_.state));
    vz::shell::apply_compact(state, compact, false, no_request);
    EXPECT_TRUE(PageWindow::run_until([&] { return x_size() == std::pair(1280, 880); }, std::chrono::seconds(10)))
        << "the X window is " << x_size().first << " x " << x_size().second;
  }
}

TEST_F(ProductPage, EveryFileThePageFetchedHasItsTableLength) {
  auto window = open();
  // The shims load on first use; the page has used both once start-up is done.
  // (Frames, pictures and clips load meanwhile: only the page's scripts count here.)
  const auto count = [&](std::string_view ending) {
    std::size_t found = 0;
    for (const auto& [uri, length] : window->resources())
      found += uri.starts_with(std::string(vz::shell::kAppOrigin)) && uri.ends_with(ending);
    return found;
  };
  const auto scripts = [&] { return count(".js"); };
  // The first-open card's posters load once the main window is built.
  PageWindow::run_until([&] { return scripts() >= 3 && count(".jpg") > 0; }, std::chrono::seconds(10));
  const vz::shell::AppContext context = context_with(nullptr);
  std::set<std::string> types;
  for (const auto& [uri, length] : window->resources()) {
    SCOPED_TRACE(uri);
    // Preview frames come from the shell's loopback frame origin (or the vzframe scheme); the media
    // player reads clips in ranges, from blob: copies of their bytes.
    if (uri.starts_with(window->shell().frame_base()) || uri.starts_with("vzframe:") || uri.starts_with("blob:") ||
        uri.ends_with(".mp4"))
      continue;
    const std::string origin(vz::shell::kAppOrigin);
    ASSERT_TRUE(uri.starts_with(origin + "/"));
    const vz::shell::Asset* asset = context.assets.find(uri.substr(origin.size()));
    ASSERT_NE(asset, nullptr);
    types.insert(std::string(asset->mime_type));
    if (asset->path == "/index.html") continue;  // its nonces are longer than their placeholders
    EXPECT_EQ(length, asset->length);
  }
  // The document, the scripts, the stylesheet and the first-open card's posters.
  EXPECT_EQ(types, (std::set<std::string>{"text/html", "text/javascript", "text/css", "image/jpeg"}));
  EXPECT_EQ(scripts(), 3u) << "the page script and both shims";
}

TEST_F(ProductPage, UnhashedInlineScriptIsBlockedWithoutThePageCausingAViolation) {
  auto window = open();
  ASSERT_TRUE(window->violations().empty()) << window->violations().front();
  EXPECT_EQ(window->run_js(R"JS(
    const script = document.createElement("script");
    script.textContent = "window.__injectedRan = true;";
    document.head.append(script);
    await new Promise((resolve) => setTimeout(resolve, 100));
    return String(window.__injectedRan === true);)JS"),
            "false");
  PageWindow::run_until([&] { return !window->violations().empty(); }, std::chrono::seconds(5));
  ASSERT_EQ(window->violations().size(), 1u);
  EXPECT_TRUE(window->violations()[0].starts_with("script-src")) << window->violations()[0];
  for (const std::string& line : window->console()) ADD_FAILURE() << "console: " << line;
}

TEST_F(ProductPage, FramesComeThroughWhileOtherOriginsFramesAndFormPostsAreRefused) {
  // A server on another loopback port that must never see a connection.
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 4), 0);
  socklen_t length = sizeof address;
  getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string other = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  auto window = open();
  const Json result = js(*window, R"JS(
    const frame = await fetch(window.__VZ__.frameUrl("next") + "?after=6");
    const bytes = new DataView(await frame.arrayBuffer());
    let other = "fetched";
    try { await fetch(")JS" + other + R"JS("); } catch (e) { other = "refused"; }
    const iframe = document.createElement("iframe");
    iframe.src = "vzapp://localhost/index.html";
    document.body.append(iframe);
    const form = document.createElement("form");
    form.method = "post";
    form.action = ")JS" + other + R"JS(";
    document.body.append(form);
    form.submit();
    await new Promise((resolve) => setTimeout(resolve, 300));
    return JSON.stringify({ status: frame.status, type: frame.headers.get("content-type"), width: bytes.getUint32(0, true), number: bytes.getUint32(8, true),
                            length: bytes.byteLength, other, framed: !!iframe.contentDocument?.body?.childElementCount });)JS");
  EXPECT_EQ(result["status"], 200);
  EXPECT_EQ(result["type"], "application/octet-stream");
  EXPECT_EQ(result["width"], 64);
  EXPECT_EQ(result["number"], 7);
  EXPECT_EQ(result["length"], 20 + 64 * 48 * 4);
  EXPECT_EQ(result["other"], "refused");
  EXPECT_EQ(result["framed"], false);
  PageWindow::run_until([&] { return window->violations().size() >= 3; }, std::chrono::seconds(5));
  std::string directives;
  for (const std::string& violation : window->violations())
    directives += violation.substr(0, violation.find(' ')) + " ";
  EXPECT_NE(directives.find("connect-src"), std::string::npos) << directives;
  EXPECT_NE(directives.find("frame-src"), std::string::npos) << directives;
  EXPECT_NE(directives.find("form-action"), std::string::npos) << directives;
  EXPECT_LT(accept(server, nullptr, nullptr), 0) << "the other port was reached";
  close(server);
}

// WebKitGTK's media player streams only from schemes GStreamer has a source for, which the app's
// own scheme is not: a clip plays from a blob: address of its fetched bytes.
TEST_F(ProductPage, ACueClipPlaysFromItsFetchedBytes) {
  auto window = open();
  std::string clip;
  for (const vz::shell::Asset& asset : context_with(nullptr).assets.files)
    if (asset.path.starts_with("/assets/brows-") && asset.path.ends_with(".mp4")) clip = asset.path;
  ASSERT_FALSE(clip.empty());
  EXPECT_EQ(window->run_js(R"JS(
    const video = document.createElement("video");
    video.muted = true;
    const loaded = new Promise((resolve) => {
      video.addEventListener("loadeddata", () => resolve("loadeddata"));
      video.addEventListener("error", () => resolve("error " + (video.error && video.error.code)));
      setTimeout(() => resolve("timeout"), 15000);
    });
    video.src = URL.createObjectURL(await (await fetch(")JS" +
                           clip + R"JS(")).blob());
    document.body.append(video);
    return await loaded;)JS"),
            "loadeddata");
  EXPECT_TRUE(window->violations().empty()) << window->violations().front();
}

TEST_F(ProductPage, LanguageReachesTheRootAndTheSystemDarkPreferenceResolvesDark) {
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  auto window = open("ja", "system");
  const Json root = js(*window, R"JS(return JSON.stringify({ lang: document.documentElement.lang,
    theme: document.documentElement.dataset.theme, dark: matchMedia("(prefers-color-scheme: dark)").matches }))JS");
  EXPECT_TRUE(window->snapshot(kArtefacts / "main-ja-dark.png"));
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  EXPECT_EQ(root["lang"], "ja");
  EXPECT_EQ(root["dark"], true);
  EXPECT_EQ(root["theme"], "dark");
}

TEST_F(ProductPage, StubBridgeHasTheMembersOfTheRealOne) {
  const std::string stub = asset_text(harness_assets(), "/_support/stub-bridge.js");
  if (stub.empty()) GTEST_SKIP() << "the harness has no stub bridge yet";
  const char* members = "return JSON.stringify(Object.getOwnPropertyNames(window.__VZ__).sort());";
  const std::string real = open()->run_js(members);

  vz::shell::WebShellOptions options;
  options.context = context_with(nullptr);
  options.bridge = false;
  options.early_scripts = {stub};
  PageWindow stubbed(std::move(options));
  EXPECT_EQ(stubbed.run_js(members), real);
  EXPECT_EQ(real, R"(["__dispatch","frameUrl","invoke","listen"])");
}

}  // namespace
}  // namespace vz::web::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  vz::shell::make_process_queue();
  return RUN_ALL_TESTS();
}
