// Runs one in-page test file of tests/web/webkit in the shell's real window.
//
//   web_webkit_driver --test NAME --tests DIR --artefacts DIR [--states DIR] [--pictures DIR]
//                     [--timeout-s N]
//
// The file's sidecar DIR/NAME.json may set {"page": "harness"|"product", "bridge":
// "stub"|"real"|"none", "service": "local", "lang": "en", "dark": false, "fakeTimers": true,
// "userScripts": [...], "frames": [vzframe rules]}. With "service": "local" the real bridge's App
// has the product backend, whose cloud client talks to vesmor-local-service started for the run.
// The page is served through the product's asset scheme, policy and per-response nonces: the
// harness page "/NAME/index.html" from the test-only table, or the product's own page. Before any
// page script run: the saved snapshots (window.__VZ_STATES), the fake timers, the stub bridge or
// the shell's real one, and the runner. The runner reports through the "vztest" handler: {type:
// "result", name, ok, message}, {type: "snapshot", name} (saved as ARTEFACTS/NAME/<name>.png,
// answered once written), {type: "press", x, y} (a real mouse press there, which the page takes
// as a user gesture), {type: "code", email} (answered with the sign-in code the local service
// printed for that address; false, and a problem of the run, without one within 10 s), {type:
// "log", text}, {type: "window", shown} (hides or shows the window, as minimising and restoring it
// would: the page is hidden meanwhile), {type: "done", passed, failed, calls}. A failing file
// leaves NAME-FAILED.png, dom.html and console.log beside its snapshots; the stub bridge's call log
// ("calls" of "done") goes to calls.json for the contract replay. Policy violations are the
// runner's to judge (a test fails on one it didn't expect); the driver lists them. Exit status 0
// when every test passed and "done" came in time.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "page_window.h"
#include "real_app.h"
#include "test_frames.h"
#include "vz/core/json.h"
#include "vz/shell/glib_main_queue.h"
#include "vz/test/local_service.h"
#include "vz/test/temp_dir.h"

namespace fs = std::filesystem;
using vz::core::Json;

namespace {

struct Args {
  std::string test;
  fs::path tests, artefacts, states, pictures;
  int timeout_s = 120;
};

std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream(file, std::ios::binary) << text;
}

struct Run {
  fs::path folder;
  vz::web::test::PageWindow* window = nullptr;
  vz::test::LocalService* service = nullptr;  // with "service": "local"
  int passed = 0, failed = 0;
  bool done = false;
  vz::core::Json calls = vz::core::Json::array();  // the stub bridge's log, sent with "done"
  std::vector<std::string> problems;
};

// A name from the page used as a file name: letters, digits, "-", "_" and "." only.
bool is_plain_name(const std::string& name) {
  if (name.empty() || name.starts_with(".") || name.size() > 120) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

// A real press and release of the first mouse button at (x, y) of the view, as the user's hand
// would make it: the page takes it as a user gesture (audio may start after it).
void press_at(WebKitWebView* view, double x, double y) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = FALSE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* run = static_cast<Run*>(data);
  gchar* json = jsc_value_to_json(value, 0);
  auto parsed = vz::core::parse_json(json ? json : "");
  g_free(json);
  JSCContext* js = jsc_value_get_context(value);
  auto answer = [&](bool ok) {
    JSCValue* result = jsc_value_new_boolean(js, ok);
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  };
  if (!parsed || !parsed->is_object()) {
    run->problems.push_back("a vztest message that is no object");
    answer(false);
    return TRUE;
  }
  const Json& message = *parsed;
  const std::string type = message.value("type", std::string());
  if (type == "result") {
    const bool ok = message.value("ok", false);
    const std::string name = message.value("name", std::string());
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", name.c_str(), ok ? "" : ": ",
                ok ? "" : message.value("message", std::string()).c_str());
    ok ? ++run->passed : ++run->failed;
    answer(true);
  } else if (type == "snapshot") {
    const std::string name = message.value("name", std::string());
    if (!is_plain_name(name)) {
      run->problems.push_back("snapshot name not usable as a file name: " + name);
      answer(false);
      return TRUE;
    }
    WebKitScriptMessageReply* held = webkit_script_message_reply_ref(reply);
    JSCContext* held_js = JSC_CONTEXT(g_object_ref(js));
    run->window->snapshot_async(run->folder / (name + ".png"), [held, held_js](bool written) {
      JSCValue* result = jsc_value_new_boolean(held_js, written);
      webkit_script_message_reply_return_value(held, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(held);
      g_object_unref(held_js);
    });
  } else if (type == "press") {
    press_at(run->window->shell().web_view(), message.value("x", 0.0), message.value("y", 0.0));
    answer(true);
  } else if (type == "code") {
    std::expected<std::string, std::string> code = std::unexpected(std::string("no local service in this run"));
    if (run->service) code = run->service->code_for(message.value("email", std::string()), std::chrono::seconds(10));
    if (!code) {
      run->problems.push_back(code.error());
      answer(false);
      return TRUE;
    }
    JSCValue* result = jsc_value_new_string(js, code->c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  } else if (type == "window") {
    GtkWidget* window = GTK_WIDGET(run->window->shell().main_window());
    message.value("shown", true) ? gtk_widget_show(window) : gtk_widget_hide(window);
    answer(true);
  } else if (type == "log") {
    std::printf("log: %s\n", message.value("text", std::string()).c_str());
    answer(true);
  } else if (type == "done") {
    std::printf("done: %d passed, %d failed\n", message.value("passed", 0), message.value("failed", 0));
    if (message.contains("calls") && message["calls"].is_array()) run->calls = message["calls"];
    if (message.value("failed", 0) > 0 && run->failed == 0) run->failed = message.value("failed", 0);
    run->done = true;
    answer(true);
  } else {
    run->problems.push_back("unknown vztest message type \"" + type + "\"");
    answer(false);
  }
  std::fflush(stdout);
  return TRUE;
}

int usage() {
  std::fprintf(stderr,
               "usage: web_webkit_driver --test NAME --tests DIR --artefacts DIR [--states DIR] [--pictures DIR] "
               "[--timeout-s N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--test")
      args.test = value;
    else if (key == "--tests")
      args.tests = value;
    else if (key == "--artefacts")
      args.artefacts = value;
    else if (key == "--states")
      args.states = value;
    else if (key == "--pictures")
      args.pictures = value;
    else if (key == "--timeout-s")
      args.timeout_s = std::atoi(value);
    else
      return usage();
  }
  if (args.test.empty() || args.tests.empty() || args.artefacts.empty() || argc % 2 == 0) return usage();

  Json sidecar = Json::object();
  if (auto text = read_text(args.tests / (args.test + ".json"))) {
    auto parsed = vz::core::parse_json(*text);
    if (!parsed || !parsed->is_object()) {
      std::fprintf(stderr, "%s.json: not a JSON object\n", args.test.c_str());
      return 1;
    }
    sidecar = std::move(*parsed);
  }
  const bool product = sidecar.value("page", std::string("harness")) == "product";
  const std::string bridge = sidecar.value("bridge", std::string("stub"));
  const bool dark = sidecar.value("dark", false);

  // Each page starts with its own empty local storage and caches: page tests run in parallel,
  // and one test's stored keys must not reach another.
  const vz::test::TempDir web_data;
  setenv("XDG_DATA_HOME", (web_data.path() / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (web_data.path() / "cache").c_str(), 1);

  gtk_init(&argc, &argv);
  vz::shell::make_process_queue();
  if (dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  const vz::shell::AssetTable& harness = vz::web::test::harness_assets();
  auto support = [&](const char* file) { return vz::web::test::asset_text(harness, std::string("/_support/") + file); };

  vz::shell::WebShellOptions options;
  options.context = vz::web::test::context_with(product ? nullptr : &harness);
  options.page = product ? "/index.html" : "/" + args.test + "/index.html";
  options.language_tag = sidecar.value("lang", std::string("en"));
  options.frames = vz::web::test::test_frame_handler(
      args.pictures, vz::web::test::frame_rules_from_json(sidecar.value("frames", Json::array())));
  options.bridge = false;
  options.early_scripts.push_back("window.__VZ_STATES = " + vz::web::test::saved_states_json(args.states) + ";");
  if (sidecar.value("fakeTimers", true)) options.early_scripts.push_back(support("fake-timers.js"));
  // The service goes after the App, whose client may still be talking to it.
  std::unique_ptr<vz::test::LocalService> service;
  std::unique_ptr<vz::web::test::RealApp> app;
  if (bridge == "real" && sidecar.value("service", std::string()) == "local") {
    auto started = vz::test::LocalService::start({VZ_LOCAL_SERVICE, web_data.path() / "local-service", 0, 0, {}});
    if (!started) {
      std::fprintf(stderr, "%s\n", started.error().c_str());
      return 1;
    }
    service = std::move(*started);
  }
  if (bridge == "stub") {
    options.early_scripts.push_back(support("stub-bridge.js"));
  } else if (bridge == "real") {
    app = std::make_unique<vz::web::test::RealApp>(fs::path(), service ? service->origin() : std::string());
    options.commands = app->commands();
    options.early_scripts.push_back(vz::shell::WebShell::bridge_script());
  }
  options.early_scripts.push_back(support("runner.js"));
  for (const auto& script : sidecar.value("userScripts", Json::array())) {
    if (!script.is_string()) continue;
    const std::string name = script.get<std::string>();
    auto text = name.ends_with(".js") ? read_text(args.tests / name) : std::nullopt;
    options.early_scripts.push_back(text ? *text : name);
  }

  Run run;
  run.folder = args.artefacts / args.test;
  run.service = service.get();
  std::error_code ec;
  fs::remove_all(run.folder, ec);
  fs::create_directories(run.folder, ec);

  vz::web::test::PageWindow window(std::move(options), [&](vz::web::test::PageWindow& opened) {
    run.window = &opened;
    if (app) app->attach(opened.shell());
    WebKitUserContentManager* manager = opened.content();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "vztest", nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::vztest", G_CALLBACK(on_message), &run);
  });
  WebKitUserContentManager* manager = window.content();

  const bool in_time =
      vz::web::test::PageWindow::run_until([&] { return run.done; }, std::chrono::seconds(args.timeout_s));
  if (!in_time) run.problems.push_back("no \"done\" within " + std::to_string(args.timeout_s) + " s");
  // The runner fails the tests whose violations they didn't expect; here they are only listed.
  for (const std::string& violation : window.violations()) std::printf("policy violation: %s\n", violation.c_str());
  if (!window.loaded()) run.problems.push_back("the page did not load");

  if (bridge == "stub") write_text(run.folder / "calls.json", vz::core::to_compact_json(run.calls));
  const bool ok = run.done && run.failed == 0 && run.problems.empty();
  if (!ok) {
    window.snapshot(run.folder / (args.test + "-FAILED.png"));
    write_text(run.folder / "dom.html", window.run_js("return document.documentElement.outerHTML;"));
    std::string console;
    for (const std::string& line : window.console()) console += line + "\n";
    write_text(run.folder / "console.log", console);
    for (const std::string& problem : run.problems) std::printf("FAIL %s\n", problem.c_str());
    std::printf("artefacts: %s\n", run.folder.c_str());
  }
  g_signal_handlers_disconnect_by_data(manager, &run);
  if (app) app->detach();  // the window goes first
  return ok ? 0 : 1;
}
