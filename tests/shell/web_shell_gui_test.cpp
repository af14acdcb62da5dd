// The shell's window and web view for real, under the test X server: the page from the asset
// scheme, the bridge in both directions, the language script, the vzframe scheme and the policy.
#include "vz/shell/web_shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "page_scripts.h"
#include "vz/core/json.h"
#include "vz/shell/asset_serving.h"

namespace vz::shell {

const AssetTable& test_page_assets();

namespace {

using vz::core::Json;

using test::inline_scripts;
using test::script_hash;

template <class Done>
void run_until(Done done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Runs the main loop until `done` holds or `limit` passes; whether it held.
template <class Done>
bool run_until(Done done, std::chrono::seconds limit) {
  for (const auto end = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() >= end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The web processes this process started: the pages of its views run there.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = 0; children >> child;) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name.starts_with("WebKitWebProces")) found.push_back(child);
    }
  }
  return found;
}

class WebShellTest : public testing::Test {
 protected:
  WebShellTest() {
    WebShellOptions options;
    options.context = build_app_context();
    options.context.assets.files = test_page_assets().files;
    // The first and third inline scripts are listed; the second, with no nonce either, must not run.
    const auto scripts = inline_scripts(*decompress_asset(*test_page_assets().find("/index.html")));
    options.context.assets.script_hashes = {script_hash(scripts.at(0)), script_hash(scripts.at(2))};
    options.language_tag = "ja";
    options.commands = [this](const std::string& name, const std::string& args, BridgeReply& reply) {
      return command(name, args, reply);
    };
    options.frames = [this](FrameRequest request) { frame(std::move(request)); };
    shell_ = std::make_unique<WebShell>(*GlibMainQueue::process_queue(), std::move(options));
    EXPECT_TRUE(page_loads([] {}));
  }

  // Runs `start`, then the main loop until the view has loaded a page (at most a minute); whether it did.
  template <class Start>
  bool page_loads(Start start) {
    bool loaded = false;
    g_signal_connect(shell_->web_view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    start();
    run_until([&] { return loaded; }, std::chrono::seconds(60));
    g_signal_handlers_disconnect_matched(shell_->web_view(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &loaded);
    return loaded;
  }

  // The fake frame source: "/big" answers 1 MiB of counting bytes from a worker thread, as the
  // preview's long poll does; the rest goes to the shell's frameless handler.
  void frame(FrameRequest request) {
    ++frame_requests_;
    if (request.path() != "/big") return no_frame_handler(std::move(request));
    workers_.emplace_back([request = std::move(request)]() mutable {
      std::vector<std::uint8_t> body(1 << 20);
      for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7 + 3);
      request.finish(200, "application/octet-stream", std::move(body),
                     {{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}});
    });
  }

  // The fake command layer: get_state answers at once on the main thread; set_theme behaves
  // like a push from a worker: the state event is queued, then the answer.
  bool command(const std::string& name, const std::string& args, BridgeReply& reply) {
    if (name == "get_state") {
      reply.ok(R"({"n":1})");
      return true;
    }
    if (name == "set_theme") {
      const std::string theme = Json::parse(args).at("theme").get<std::string>();
      workers_.emplace_back([this, theme, reply = std::move(reply)]() mutable {
        const std::string state = R"({"n":2,"theme":")" + theme + R"("})";
        shell_->emit("state", state);
        reply.ok(state);
      });
      return true;
    }
    if (name == "open_settings_now") {
      shell_->emit("open-settings", std::nullopt);
      reply.ok("null");
      return true;
    }
    if (name == "drop_reply") {
      BridgeReply dropped = std::move(reply);
      return true;
    }
    return false;
  }

  // Runs `body` as an async function in the page and answers what it returns (a string).
  std::string run_js(const char* body) {
    struct Result {
      bool done = false;
      std::string text;
    } result;
    webkit_web_view_call_async_javascript_function(
        shell_->web_view(), body, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* async, gpointer data) {
          auto* r = static_cast<Result*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), async, &error);
          if (value) {
            gchar* text = jsc_value_to_string(value);
            r->text = text;
            g_free(text);
            g_object_unref(value);
          } else {
            r->text = std::string("error: ") + error->message;
            g_error_free(error);
          }
          r->done = true;
        },
        &result);
    run_until([&] { return result.done; });
    return result.text;
  }

  ~WebShellTest() override {
    for (auto& worker : workers_) worker.join();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  std::vector<std::thread> workers_;
  int frame_requests_ = 0;
  std::unique_ptr<WebShell> shell_;
};

TEST_F(WebShellTest, BridgeAnswersCallsAndDeliversEventsBeforeAnswers) {
  const std::string out = run_js(R"JS(
    const bridge = window.__VZ__;
    const state = await bridge.invoke("get_state", {});
    const seen = [];
    const stop = bridge.listen("state", (p) => seen.push(["event", p]));
    bridge.listen("open-settings", (p) => seen.push(["open-settings", p]));
    seen.push(["answer", await bridge.invoke("set_theme", { theme: "dark" })]);
    await bridge.invoke("open_settings_now");
    stop();
    await bridge.invoke("set_theme", { theme: "light" });
    let missing, dropped;
    try { await bridge.invoke("nope"); } catch (e) { missing = e; }
    try { await bridge.invoke("drop_reply"); } catch (e) { dropped = e; }
    return JSON.stringify({ state, seen, missing, dropped, missingType: typeof missing });
  )JS");
  const Json result = Json::parse(out);
  EXPECT_EQ(result["state"], Json::parse(R"({"n":1})"));
  EXPECT_EQ(result["seen"], Json::parse(R"([["event",{"n":2,"theme":"dark"}],
                                            ["answer",{"n":2,"theme":"dark"}],
                                            ["open-settings",null]])"));
  EXPECT_EQ(result["missing"], "Command nope not found");
  EXPECT_EQ(result["missingType"], "string");
  EXPECT_EQ(result["dropped"], "the call was dropped without an answer");
}

TEST_F(WebShellTest, LanguageIsSetBeforeThePageAndOnlyHashedInlineScriptsRun) {
  const Json result = Json::parse(run_js(R"JS(
    return JSON.stringify({ lang: window.__langAtStart, hashed: window.__hashedRan === true,
                            unhashed: window.__unhashedRan === true, nonce: window.__nonceRan === true,
                            origin: location.origin, bridge: typeof window.__VZ__ });
  )JS"));
  EXPECT_EQ(result["lang"], "ja");
  EXPECT_EQ(result["hashed"], true);
  EXPECT_EQ(result["unhashed"], false);
  EXPECT_EQ(result["nonce"], true);
  EXPECT_EQ(result["bridge"], "object");
}

TEST_F(WebShellTest, EveryResponseOfThePageGetsAFreshNonce) {
  const char* read_nonce = R"JS(return document.querySelector("script[nonce]").nonce;)JS";
  const std::string first = run_js(read_nonce);
  EXPECT_EQ(first.size(), 24u) << first;  // 16 random bytes in Base64
  ASSERT_TRUE(page_loads([&] { webkit_web_view_reload(shell_->web_view()); }));
  const std::string second = run_js(read_nonce);
  EXPECT_EQ(second.size(), 24u);
  EXPECT_NE(first, second);
}

// A page whose process is killed (a crash, the system out of memory) would leave the window blank:
// the page is loaded again and works as at its first load.
TEST_F(WebShellTest, APageWhoseProcessDiesIsLoadedAgain) {
  EXPECT_EQ(run_js("window.before = 'the first page'; return window.before;"), "the first page");
  const std::vector<pid_t> pages = web_processes();
  ASSERT_FALSE(pages.empty());
  ASSERT_TRUE(page_loads([&] {
    for (pid_t page : pages) kill(page, SIGKILL);
  })) << "the page wasn't loaded again";
  const Json result = Json::parse(run_js(R"JS(
    return JSON.stringify({ before: String(window.before), state: await window.__VZ__.invoke("get_state", {}) });
  )JS"));
  EXPECT_EQ(result["before"], "undefined");
  EXPECT_EQ(result["state"], Json::parse(R"({"n":1})"));
}

TEST_F(WebShellTest, FrameSchemeAnswersWhileThePageStaysResponsive) {
  const Json result = Json::parse(run_js(R"JS(
    const bridge = window.__VZ__;
    const picture = await fetch(bridge.frameUrl("describe/x"));
    const frame = await fetch(bridge.frameUrl("next"));
    const scheme = await fetch("vzframe://localhost/next");
    const state = await bridge.invoke("get_state");
    return JSON.stringify({ picture: picture.status, frame: frame.status, scheme: scheme.status,
                            url: bridge.frameUrl("describe/a b"), state });
  )JS"));
  EXPECT_EQ(result["picture"], 404);
  EXPECT_EQ(result["frame"], 204);
  EXPECT_EQ(result["scheme"], 204);
  EXPECT_EQ(result["url"], shell_->frame_base() + "describe/a%20b");
  EXPECT_EQ(result["state"], Json::parse(R"({"n":1})"));
}

// Frames reach the page over the loopback origin with every byte, and only with the run's secret.
TEST_F(WebShellTest, LoopbackFrameOriginServesOnlyTheSecretsPaths) {
  const std::string base = shell_->frame_base();
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  const std::string origin = base.substr(0, base.find('/', 7));
  const std::string secret = base.substr(origin.size() + 1, base.size() - origin.size() - 2);
  EXPECT_EQ(secret.size(), 64u) << "32 random bytes in hex";

  const std::string script = R"JS(
    const origin = ")JS" + origin +
                             R"JS(", secret = ")JS" + secret + R"JS(";
    const big = await fetch(window.__VZ__.frameUrl("big"), { cache: "no-store" });
    const bytes = new Uint8Array(await big.arrayBuffer());
    let wrong = -1;
    for (let i = 0; i < bytes.length; ++i) if (bytes[i] !== ((i * 7 + 3) & 255)) { wrong = i; break; }
    // A refusal carries no CORS header, so the page sees only a failed load.
    const refused = async (path, init) => {
      try { return (await fetch(origin + path, init)).status !== 200; } catch { return true; }
    };
    const flipped = (secret[0] === "a" ? "b" : "a") + secret.slice(1);
    return JSON.stringify({
      big: big.status, length: bytes.length, wrong,
      refused: [await refused("/next"), await refused("/" + flipped + "/next"),
                await refused("/" + secret + "0/next"), await refused("/" + secret.slice(1) + "/next"),
                await refused("/" + secret + "/next", { method: "POST", body: "x" })],
    });
  )JS";
  const int before = frame_requests_;
  const std::string answer = run_js(script.c_str());
  ASSERT_TRUE(answer.starts_with("{")) << answer;
  const Json result = Json::parse(answer);
  EXPECT_EQ(result["big"], 200);
  EXPECT_EQ(result["length"], 1 << 20);
  EXPECT_EQ(result["wrong"], -1);
  EXPECT_EQ(result["refused"], Json::parse("[true,true,true,true,true]"));
  EXPECT_EQ(frame_requests_ - before, 1) << "only the request with the secret reached the frame source";
}

TEST_F(WebShellTest, WindowStartsHiddenAtItsSizeAndClosingOnlyHidesIt) {
  GtkWindow* window = shell_->main_window();
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  gint width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 880);
  gtk_widget_get_size_request(GTK_WIDGET(shell_->web_view()), &width, &height);
  EXPECT_EQ(width, 960);
  EXPECT_EQ(height, 680);
  EXPECT_STREQ(gtk_window_get_title(window), "Vesmor");

  gtk_widget_show(GTK_WIDGET(window));
  run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); });
  gtk_window_close(window);
  run_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); });
  EXPECT_TRUE(GTK_IS_WINDOW(window)) << "the window was destroyed";
}

}  // namespace
}  // namespace vz::shell

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  vz::shell::make_process_queue();
  return RUN_ALL_TESTS();
}
