// The product's GTK shell with its page, over a camera engine that plays a generated video at
// call quality 8: the page polls vzframe for live frames across origins, gets 204 once the engine
// pauses, and its commands are answered while a poll waits.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <thread>

#include "engine_fixtures.h"
#include "fakes/fake_capture.h"
#include "fakes/fake_neighbours.h"
#include "fakes/fakes.h"
#include "vz/app/shell/gtk_shell.h"
#include "vz/app/devices/call_codec.h"
#include "vz/app/commands/command.h"
#include "vz/app/looks/deletes.h"
#include "vz/app/state/store.h"
#include "vz/backend/real_backend.h"
#include "vz/core/json.h"
#include "vz/shell/glib_main_queue.h"
#include "vz/shell/startup.h"
#include "vz/test/temp_dir.h"

namespace vz::app {
namespace {

using vz::core::Json;
using namespace std::chrono_literals;

template <class Done>
void run_until(Done done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "timed out";
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
}

WebKitWebView* find_view() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* at = windows; at && !found; at = at->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(at->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return found;
}

// Runs an async function body in the page and answers its JSON-encoded result.
Json run_in_page(WebKitWebView* view, const std::string& body) {
  struct Out {
    bool done = false;
    std::string text;
  } out;
  const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          o->text = text;
          g_free(text);
          g_object_unref(value);
        } else {
          o->text = std::string("\"page error: ") + (error ? error->message : "?") + "\"";
          if (error) g_error_free(error);
        }
        o->done = true;
      },
      &out);
  run_until([&] { return out.done; });
  return Json::parse(out.text);
}

// Polls `count` frames in order; each entry: status, the five header words, the body length.
constexpr const char* kPollScript = R"JS(
  const poll = async (after) => {
    const r = await fetch("vzframe://localhost/next?after=" + after);
    const bytes = new Uint8Array(await r.arrayBuffer());
    const v = new DataView(bytes.buffer);
    const words = bytes.length >= 20 ? [0, 4, 8, 12, 16].map((o) => v.getUint32(o, true)) : [];
    return { status: r.status, words, length: bytes.length, type: r.headers.get("Content-Type") };
  };
)JS";

TEST(PreviewGui, ThePagePollsLiveFramesAndStaysResponsive) {
  vz::test::TempHome home;
  vz::test::TempDir dir;
  const auto video = dir.path() / "clip.mkv";
  ASSERT_EQ(engine::test::make_video(video, "testsrc2=size=640x360:rate=30", 300), "");

  engine::test::FakeNeighbours fakes;
  backend::BackendSetup setup;
  setup.models_dir = engine::test::kModels;
  setup.cache_dir = dir.path() / "cache";
  setup.camera = "file:" + video.string();
  setup.capture_backend = std::make_shared<engine::test::FakeCaptureBackend>();
  setup.neighbours = fakes.make();
  auto backend = std::make_shared<backend::RealBackend>(std::move(setup));

  auto slot = std::make_shared<PreviewSlot>();
  apply_call_quality(*backend, slot, 8);
  backend->set_window_open(true);
  backend->set_enabled(true);
  backend->start_engine_if_stopped();
  ASSERT_TRUE(backend->engine());

  // The commands' App over the real backend, on a data folder of its own.
  auto app = std::make_shared<App>();
  app->backend = backend;
  app->store = Store::create(dir.path() / "data");
  app->shell = std::make_shared<test::FakeShell>();
  app->preview = slot;
  **app->state.lock() = load_app(dir.path() / "data", dir.path() / "data", *backend, false, LoadEnv{});
  auto handle = std::make_shared<AppHandle>();
  handle->app = app;
  handle->deletes = std::make_shared<Deletes>();

  Application application;
  application.preview = slot;
  application.commands = handle;
  vz::shell::GlibMainQueue& queue = vz::shell::make_process_queue();
  vz::shell::EventLoop loop(queue);
  ShellConfig config;
  config.context = vz::shell::build_app_context();
  config.context.window.visible = true;
  config.preview = slot;
  config.invoke = [&application](const std::string& name, const std::string& args,
                                 std::move_only_function<void(Answer)>& reply) {
    return invoke_command(application, name, args, reply);
  };
  auto shell = build_gtk_shell(config, application, queue, loop);
  ASSERT_TRUE(shell) << shell.error();
  WebKitWebView* view = find_view();
  ASSERT_NE(view, nullptr);
  run_until([&] { return !webkit_web_view_is_loading(view); });
  // The page again without media elements: the sign-in greeting's looping clips otherwise play in
  // WebKitGTK's GStreamer player, whose seek on the page's main thread can deadlock with the video
  // sink waiting for that thread (non-composited drawing, a loaded machine), and the page then
  // answers nothing, frames and commands alike. This test is about neither clip.
  bool reloaded = false;
  const gulong on_load = g_signal_connect(view, "load-changed",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                                            if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                                          }),
                                          &reloaded);
  webkit_settings_set_enable_media(webkit_web_view_get_settings(view), FALSE);
  webkit_web_view_reload(view);
  run_until([&] { return reloaded && !webkit_web_view_is_loading(view); });
  g_signal_handler_disconnect(view, on_load);

  // Frames one after another: their numbers increase, the words match the pixels.
  Json frames = run_in_page(view, std::string(kPollScript) + R"JS(
    const out = [];
    let after = 0;
    for (let i = 0, served = 0; i < 60 && served < 6; ++i) {
      const p = await poll(after);
      out.push(p);
      if (p.status === 200) after = p.words[2], ++served;
    }
    return out;
  )JS");
  ASSERT_TRUE(frames.is_array()) << frames.dump();
  std::uint32_t last = 0;
  int served = 0;
  for (const Json& p : frames) {
    if (p["status"] != 200) continue;
    ++served;
    const std::uint32_t w = p["words"][0], h = p["words"][1], number = p["words"][2];
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 360u);
    EXPECT_EQ(p["words"][4], 0);
    EXPECT_EQ(p["length"], 20 + w * h * 4);
    EXPECT_EQ(p["type"], "application/octet-stream");
    EXPECT_GT(number, last);
    last = number;
  }
  EXPECT_GE(served, 6) << frames.dump();

  // Paused (window closed, no call using the camera): no new frames, so a poll answers 204; a
  // command called while that poll waits is answered first.
  backend->set_window_open(false);
  std::this_thread::sleep_for(1500ms);
  Json paused = run_in_page(view, std::string(kPollScript) + R"JS(
    const first = await poll(0);
    const order = [];
    const waiting = poll(first.words[2]).then((p) => { order.push("poll"); return p; });
    const answered = window.__VZ__.invoke("get_state", {}).then(() => order.push("command"));
    const last = await waiting;
    await answered;
    return { status: last.status, order };
  )JS");
  EXPECT_EQ(paused["status"], 204) << paused.dump();
  EXPECT_EQ(paused["order"], Json::parse(R"(["command","poll"])")) << paused.dump();

  app->store->flush();
}

}  // namespace
}  // namespace vz::app
