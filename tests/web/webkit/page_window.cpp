#include "page_window.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "vz/core/json.h"
#include "vz/core/log.h"
#include "vz/shell/asset_serving.h"

namespace vz::web::test {
namespace {

// Console lines and policy violations go to two handlers of their own, so the page tests'
// messages stay apart.
constexpr const char* kRecorderScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers) return;
  const text = (value) => {
    if (typeof value === "string") return value;
    if (value instanceof Error) return value.stack || String(value);
    try { return JSON.stringify(value); } catch { return String(value); }
  };
  for (const level of ["log", "info", "warn", "error", "debug"]) {
    const original = console[level];
    console[level] = (...args) => {
      try { handlers.vzconsole.postMessage(level + ": " + args.map(text).join(" ")); } catch {}
      return original.apply(console, args);
    };
  }
  window.addEventListener("error", (e) => handlers.vzconsole.postMessage(
    "uncaught: " + e.message + " (" + e.filename + ":" + e.lineno + ")"));
  window.addEventListener("unhandledrejection", (e) => handlers.vzconsole.postMessage(
    "unhandled rejection: " + text(e.reason)));
  document.addEventListener("securitypolicyviolation", (e) => handlers.vzviolation.postMessage(
    e.violatedDirective + " " + (e.blockedURI || "inline") + " " + (e.sourceFile || "") + ":" + e.lineNumber));
})();)JS";

std::string string_of(JSCValue* value) {
  gchar* text = jsc_value_to_string(value);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

// WebKitGTK 4.1 hands plain script messages over as a JavaScript result.
void on_recorded(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  static_cast<std::vector<std::string>*>(data)->push_back(string_of(webkit_javascript_result_get_js_value(result)));
}

using Resources = std::vector<std::pair<std::string, std::size_t>>;

// Each resource's received bytes, once it finished loading.
void on_resource(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
  g_signal_connect(
      resource, "finished", G_CALLBACK(+[](WebKitWebResource* done, gpointer list) {
        auto* keep = new std::weak_ptr<Resources>(*static_cast<std::shared_ptr<Resources>*>(list));
        webkit_web_resource_get_data(
            done, nullptr,
            +[](GObject* source, GAsyncResult* async, gpointer weak) {
              std::unique_ptr<std::weak_ptr<Resources>> owner(static_cast<std::weak_ptr<Resources>*>(weak));
              gsize length = 0;
              guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), async, &length, nullptr);
              g_free(bytes);
              if (auto resources = owner->lock())
                resources->emplace_back(webkit_web_resource_get_uri(WEBKIT_WEB_RESOURCE(source)), length);
            },
            keep);
      }),
      data);
}

}  // namespace

PageWindow::PageWindow(vz::shell::WebShellOptions options, std::function<void(PageWindow&)> prepare,
                       std::chrono::milliseconds timeout) {
  options.early_scripts.insert(options.early_scripts.begin(), kRecorderScript);
  shell_ = std::make_unique<vz::shell::WebShell>(*vz::shell::GlibMainQueue::process_queue(), std::move(options));
  WebKitUserContentManager* manager = content();
  g_signal_connect(manager, "script-message-received::vzconsole", G_CALLBACK(on_recorded), console_.get());
  webkit_user_content_manager_register_script_message_handler(manager, "vzconsole");
  g_signal_connect(manager, "script-message-received::vzviolation", G_CALLBACK(on_recorded), violations_.get());
  webkit_user_content_manager_register_script_message_handler(manager, "vzviolation");

  WebKitSettings* settings = webkit_web_view_get_settings(shell_->web_view());
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  g_signal_connect(shell_->web_view(), "resource-load-started", G_CALLBACK(on_resource), &resources_);
  if (prepare) prepare(*this);
  gtk_widget_show(GTK_WIDGET(shell_->main_window()));
  g_signal_connect(shell_->web_view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded_);
  run_until([this] { return loaded_; }, timeout);
  g_signal_handlers_disconnect_matched(shell_->web_view(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &loaded_);
}

PageWindow::~PageWindow() {
  WebKitUserContentManager* manager = content();
  g_signal_handlers_disconnect_by_data(manager, console_.get());
  g_signal_handlers_disconnect_by_data(manager, violations_.get());
  g_signal_handlers_disconnect_by_data(shell_->web_view(), &resources_);
  shell_.reset();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

WebKitUserContentManager* PageWindow::content() const {
  return webkit_web_view_get_user_content_manager(shell_->web_view());
}

bool PageWindow::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  const guint timer = g_timeout_add(
      50, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(timer);
  return !timed_out;
}

std::string PageWindow::run_js(const std::string& body) {
  struct Result {
    bool done = false;
    std::string text;
  };
  auto result = std::make_shared<Result>();
  webkit_web_view_call_async_javascript_function(
      shell_->web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* async, gpointer data) {
        auto* r = static_cast<std::shared_ptr<Result>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), async, &error);
        if (value) {
          (*r)->text = jsc_value_is_undefined(value) ? "" : string_of(value);
          g_object_unref(value);
        } else {
          (*r)->text = std::string("error: ") + error->message;
          g_error_free(error);
        }
        (*r)->done = true;
        delete r;
      },
      new std::shared_ptr<Result>(result));
  if (!run_until([&] { return result->done; }, std::chrono::seconds(30))) return "error: no answer in 30 s";
  return result->text;
}

void PageWindow::snapshot_async(const std::filesystem::path& file, std::function<void(bool written)> done) {
  struct Shot {
    std::filesystem::path file;
    std::function<void(bool)> done;
  };
  webkit_web_view_get_snapshot(
      shell_->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* view, GAsyncResult* async, gpointer data) {
        std::unique_ptr<Shot> shot(static_cast<Shot*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), async, &error);
        bool written = false;
        if (surface) {
          std::error_code ec;
          std::filesystem::create_directories(shot->file.parent_path(), ec);
          written = cairo_surface_write_to_png(surface, shot->file.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
        }
        if (!written)
          vz::core::log_line("webkit test: ",
                             "no snapshot " + shot->file.string() + (error ? std::string(": ") + error->message : ""));
        if (error) g_error_free(error);
        shot->done(written);
      },
      new Shot{file, std::move(done)});
}

bool PageWindow::snapshot(const std::filesystem::path& file) {
  auto result = std::make_shared<std::optional<bool>>();
  snapshot_async(file, [result](bool written) { *result = written; });
  return run_until([&] { return result->has_value(); }, std::chrono::seconds(30)) && **result;
}

vz::shell::AppContext context_with(const vz::shell::AssetTable* table) {
  vz::shell::AppContext context = vz::shell::build_app_context();
  if (table) context.assets = *table;
  return context;
}

std::string asset_text(const vz::shell::AssetTable& table, std::string_view path) {
  const vz::shell::Asset* asset = table.find(path);
  if (!asset) return {};
  return vz::shell::decompress_asset(*asset).value_or("");
}

std::string saved_states_json(const std::filesystem::path& folder) {
  vz::core::Json states = vz::core::Json::object();
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  std::ranges::sort(files);
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    auto parsed =
        vz::core::parse_json(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    if (parsed) states[file.stem().string()] = std::move(*parsed);
  }
  return vz::core::to_compact_json(states);
}

const vz::shell::AssetTable& harness_assets() { return vz::shell::harness_assets(); }

}  // namespace vz::web::test
