#include "vz/shell/web_shell.h"

#include <cassert>
#include <cstring>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "frame_origin.h"
#include "frame_request_state.h"
#include "vz/core/base64.h"
#include "vz/core/json.h"
#include "vz/core/log.h"
#include "vz/core/random.h"
#include "vz/core/replace_all.h"
#include "vz/shell/asset_serving.h"
#include "vz/shell/crash_reloads.h"

namespace vz::shell {
namespace {

constexpr const char* kBridgeHandler = "vz";
constexpr const char* kDragHandler = "vzdrag";

// The page's window onto the app, installed before any script of the page runs:
//   invoke(name, args)  resolves with the answer's JSON, rejects with the error text
//   listen(event, fn)   calls fn with each event's payload; returns the function that stops it
//   frameUrl(path)      the address of a vzframe path (on the loopback frame origin when there is one)
// Pressing the primary button on an element marked data-vz-drag-region (but not on a control
// inside it) starts moving the window.
constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__VZ__ || !window.webkit || !window.webkit.messageHandlers) return;
  const handlers = window.webkit.messageHandlers;
  const listeners = new Map();
  let nextId = 1;
  const invoke = (name, args) =>
    handlers.vz.postMessage(JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args }))
      .then((text) => JSON.parse(text),
            (error) => Promise.reject(error instanceof Error ? error.message : error));
  const listen = (event, fn) => {
    if (!listeners.has(event)) listeners.set(event, new Map());
    const id = nextId++;
    listeners.get(event).set(id, fn);
    return () => { const set = listeners.get(event); if (set) set.delete(id); };
  };
  const dispatch = (event, payloadText) => {
    const set = listeners.get(event);
    if (!set) return;
    const payload = payloadText === "" ? null : JSON.parse(payloadText);
    for (const fn of [...set.values()]) {
      try { fn(payload); } catch (error) { console.error(error); }
    }
  };
  const frameUrl = (path) => __VZ_FRAME_BASE__ +
    String(path).replace(/^\/+/, "").split("/").map(encodeURIComponent).join("/");
  window.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest("[data-vz-drag-region]");
    if (!region) return;
    const control = e.target.closest("a,button,input,select,textarea,[contenteditable]");
    if (control && region.contains(control)) return;
    e.preventDefault();
    handlers.vzdrag.postMessage("");
  }, true);
  Object.defineProperty(window, "__VZ__", {
    value: Object.freeze({ invoke, listen, frameUrl, __dispatch: dispatch }),
    writable: false, configurable: false,
  });
})();)JS";

constexpr std::string_view kFrameBasePlaceholder = "__VZ_FRAME_BASE__";
constexpr std::string_view kSchemeFrameBase = "vzframe://localhost/";

std::string fresh_nonce() {
  std::uint8_t bytes[16];
  vz::core::fill_random(bytes);
  return vz::core::base64_encode(bytes);
}

// Adds `source` to the policy's `directive` (made when missing).
void allow_source(SecurityPolicy& policy, std::string_view directive, const std::string& source) {
  for (auto& [name, sources] : policy) {
    if (name == directive) {
      sources.push_back(source);
      return;
    }
  }
  policy.emplace_back(std::string(directive), std::vector<std::string>{source});
}

// Answers a scheme request with `status` and `body`; the response keeps the body's bytes.
void respond(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
             const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header list replaces the response's headers: the content type goes in it as well, or the
  // page's fetch() sees none.
  if (!content_type.empty()) soup_message_headers_append(soup_headers, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// ---- BridgeReply ----

struct BridgeReply::Target {
  GlibMainQueue* queue = nullptr;
  GWeakRef view;  // the page's view; cleared when it goes
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;  // where the answer's value is made
  std::atomic<bool> answered{false};

  ~Target() {
    g_weak_ref_clear(&view);
    if (reply) webkit_script_message_reply_unref(reply);
    if (js) g_object_unref(js);
  }
};

BridgeReply& BridgeReply::operator=(BridgeReply&& other) noexcept {
  if (this != &other) {
    if (target_) send(false, "the call was dropped without an answer");
    target_ = std::move(other.target_);
  }
  return *this;
}

BridgeReply::~BridgeReply() {
  if (target_) send(false, "the call was dropped without an answer");
}

void BridgeReply::ok(std::string json_text) { send(true, std::move(json_text)); }
void BridgeReply::err(std::string text) { send(false, std::move(text)); }

void BridgeReply::send(bool ok, std::string body) {
  std::shared_ptr<Target> target = std::move(target_);
  if (!target || target->answered.exchange(true)) return;
  GlibMainQueue* queue = target->queue;
  // The target's last reference is dropped on the main thread, where WebKit objects live.
  queue->post([target = std::move(target), ok, body = std::move(body)]() mutable {
    GObject* view = static_cast<GObject*>(g_weak_ref_get(&target->view));
    if (!view) return;  // the page is gone: nobody waits for the answer
    if (ok) {
      JSCValue* value = jsc_value_new_string(target->js, body.c_str());
      webkit_script_message_reply_return_value(target->reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(target->reply, body.c_str());
    }
    g_object_unref(view);
    target.reset();
  });
}

// ---- FrameRequest ----

namespace {

void post_finish(std::shared_ptr<FrameRequest::State> state, int status, std::string content_type,
                 std::vector<std::uint8_t> body, std::vector<std::pair<std::string, std::string>> headers,
                 bool failed) {
  GlibMainQueue* queue = state->queue;
  queue->post([state = std::move(state), status, content_type = std::move(content_type), body = std::move(body),
               headers = std::move(headers), failed]() mutable {
    if (state->message) {
      answer_loopback(state->message, status, content_type, std::move(body), headers, failed);
      g_object_unref(state->message);
      state->message = nullptr;
      return;
    }
    if (failed) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "no answer for this request");
      webkit_uri_scheme_request_finish_error(state->request, error);
      g_error_free(error);
    } else {
      respond(state->request, status, content_type, std::string(body.begin(), body.end()), headers);
    }
    g_object_unref(state->request);
    state->request = nullptr;
  });
}

}  // namespace

FrameRequest::~FrameRequest() {
  if (state_ && !state_->finished.exchange(true)) post_finish(std::move(state_), 0, {}, {}, {}, true);
}

const std::string& FrameRequest::path() const { return state_->path; }
const std::string& FrameRequest::query() const { return state_->query; }

void FrameRequest::finish(int status, std::string content_type, std::vector<std::uint8_t> body,
                          std::vector<std::pair<std::string, std::string>> headers) {
  if (!state_ || state_->finished.exchange(true)) return;
  post_finish(std::move(state_), status, std::move(content_type), std::move(body), std::move(headers), false);
}

void no_frame_handler(FrameRequest request) {
  const bool picture = request.path().starts_with("/describe/");
  request.finish(picture ? 404 : 204, picture ? "image/jpeg" : "", {},
                 {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}});
}

// ---- WebShell ----

struct WebShell::Impl {
  GlibMainQueue* queue = nullptr;
  WebShellOptions options;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<LoopbackFrameOrigin> loopback;
  std::string page_uri;
  CrashReloads reloads;

  ~Impl() {
    // Nothing may call back into this object once it is gone.
    if (content) g_signal_handlers_disconnect_by_data(content, this);
    if (view) g_signal_handlers_disconnect_by_data(view, this);
    if (window) g_signal_handlers_disconnect_by_data(window, this);
    if (window) gtk_widget_destroy(window);
    if (content) g_object_unref(content);
    if (context) g_object_unref(context);
  }

  static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    AssetAnswer answer =
        answer_asset_request(self->options.context, webkit_uri_scheme_request_get_path(request), fresh_nonce());
    respond(request, answer.status, answer.content_type, std::move(answer.body), answer.headers);
  }

  static void serve_frame(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto state = std::make_shared<FrameRequest::State>();
    state->queue = self->queue;
    state->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    state->path = webkit_uri_scheme_request_get_path(request);
    if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr)) {
      if (const char* query = g_uri_get_query(uri)) state->query = query;
      g_uri_unref(uri);
    }
    try {
      self->options.frames(FrameRequest(std::move(state)));
    } catch (...) {
      vz::core::log_line(vz::core::kAppLog, "vzframe: " + vz::core::describe_exception(std::current_exception()));
    }
  }

  static gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                          gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto target = std::make_shared<BridgeReply::Target>();
    target->queue = self->queue;
    g_weak_ref_init(&target->view, self->view);
    target->reply = webkit_script_message_reply_ref(reply);
    target->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    BridgeReply answer(std::move(target));

    gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    auto parsed = vz::core::parse_json(text ? text : "");
    g_free(text);
    if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
      answer.err("malformed call");
      return TRUE;
    }
    const std::string name = (*parsed)["cmd"].get<std::string>();
    const std::string args = parsed->contains("args") ? vz::core::to_compact_json((*parsed)["args"])
                                                      : std::string("{}");
    bool known = false;
    try {
      known = self->options.commands && self->options.commands(name, args, answer);
    } catch (...) {
      vz::core::log_line(vz::core::kAppLog,
                         "command " + name + ": " + vz::core::describe_exception(std::current_exception()));
      known = true;  // the reply, if still held, rejects when dropped
    }
    if (!known) answer.err("Command " + name + " not found");
    return TRUE;
  }

  // The only message of the page besides the commands that reaches native code: it goes through
  // the permission check like any shell command would.
  static void on_drag(WebKitUserContentManager*, JSCValue*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (auto allowed = self->options.context.permissions.check(kDragFacility, kDragCommand); !allowed) {
      vz::core::log_line(vz::core::kAppLog, allowed.error());
      return;
    }
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(self->window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(self->window), 1, x, y, GDK_CURRENT_TIME);
  }

  // The view shows our pages only: every navigation or new window to another origin is refused.
  static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && WebShell::may_navigate_to(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      vz::core::log_line(vz::core::kAppLog, std::string("refused to open ") + (uri ? uri : "(none)"));
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // The page's process ended without being asked to: nothing else would draw the page again, so
  // it is loaded anew (within the reload budget) and starts as at the window's first load.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* self = static_cast<Impl*>(data);
    const std::string ended = std::string("the page's process ") + (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                                        ? "went over its memory limit"
                                                                        : "crashed");
    if (!self->reloads.take(CrashReloads::Clock::now())) {
      vz::core::log_line(vz::core::kAppLog, ended + " again; the page is not loaded again");
      return;
    }
    vz::core::log_line(vz::core::kAppLog, ended + "; loading the page again");
    webkit_web_view_load_uri(view, self->page_uri.c_str());
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->options.on_close_requested)
      self->options.on_close_requested();
    else
      gtk_widget_hide(widget);
    return TRUE;  // the window stays
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->options.on_focus) self->options.on_focus(true);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->options.on_focus) self->options.on_focus(false);
    return FALSE;
  }
};

bool WebShell::may_navigate_to(std::string_view uri) {
  const std::string origin = std::string(kAppOrigin) + "/";
  return uri.starts_with(origin);
}

std::string WebShell::bridge_script(std::string_view frame_base) {
  std::string script = kBridgeScript;
  const std::string base = frame_base.empty() ? std::string(kSchemeFrameBase) : std::string(frame_base);
  vz::core::replace_all(script, kFrameBasePlaceholder, vz::core::to_compact_json(vz::core::Json(base)));
  return script;
}

std::string WebShell::frame_base() const {
  return impl_->loopback ? impl_->loopback->base() : std::string(kSchemeFrameBase);
}

std::string WebShell::language_script(const std::string& tag) {
  // A tag that can't be written as JSON (not UTF-8) falls back to English.
  std::string text = "\"en\"";
  if (vz::core::is_valid_utf8(tag)) {
    try {
      text = vz::core::to_compact_json(vz::core::Json(tag));
    } catch (...) {
    }
  }
  return "window.__VZ_LANG = " + text + ";";
}

WebShell::WebShell(GlibMainQueue& queue, WebShellOptions options) : impl_(std::make_shared<Impl>()) {
  assert(queue.on_main_thread() && "the web shell lives on the main thread");
  Impl& s = *impl_;
  s.queue = &queue;
  s.options = std::move(options);

  s.context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  for (std::string_view scheme : {kAppScheme, kFrameScheme}) {
    const std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(s.context, std::string(kAppScheme).c_str(), &Impl::serve_asset, &s, nullptr);
  webkit_web_context_register_uri_scheme(s.context, std::string(kFrameScheme).c_str(), &Impl::serve_frame, &s, nullptr);

  if (s.options.loopback_frames) {
    s.loopback = LoopbackFrameOrigin::start(queue, s.options.frames);
    if (s.loopback) {
      allow_source(s.options.context.policy, "connect-src", s.loopback->origin());
      allow_source(s.options.context.policy, "img-src", s.loopback->origin());
    }
  }

  s.content = webkit_user_content_manager_new();
  std::vector<std::string> scripts = s.options.early_scripts;
  scripts.push_back(language_script(s.options.language_tag));
  if (s.options.bridge) scripts.push_back(bridge_script(s.loopback ? s.loopback->base() : std::string()));
  for (const std::string& source : scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(s.content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(s.content, kBridgeHandler, nullptr);
  g_signal_connect(s.content, "script-message-with-reply-received::vz", G_CALLBACK(&Impl::on_call), &s);
  webkit_user_content_manager_register_script_message_handler(s.content, kDragHandler);
  g_signal_connect(s.content, "script-message-received::vzdrag", G_CALLBACK(&Impl::on_drag), &s);

  s.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager", s.content, nullptr));
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(&Impl::on_decide), &s);
  g_signal_connect(s.view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), &s);

  const WindowConfig& config = s.options.context.window;
  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s.window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(s.window), config.width, config.height);
  gtk_widget_set_size_request(GTK_WIDGET(s.view), config.min_width, config.min_height);
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  gtk_widget_show(GTK_WIDGET(s.view));
  g_signal_connect(s.window, "delete-event", G_CALLBACK(&Impl::on_delete), &s);
  g_signal_connect(s.window, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), &s);
  g_signal_connect(s.window, "focus-out-event", G_CALLBACK(&Impl::on_focus_out), &s);
  if (config.visible) gtk_widget_show(s.window);

  s.page_uri = std::string(kAppOrigin) + s.options.page;
  webkit_web_view_load_uri(s.view, s.page_uri.c_str());
}

WebShell::~WebShell() = default;

GtkWindow* WebShell::main_window() const { return GTK_WINDOW(impl_->window); }
WebKitWebView* WebShell::web_view() const { return impl_->view; }

void WebShell::emit(std::string event, std::optional<std::string> payload_json) {
  std::weak_ptr<Impl> weak = impl_;
  impl_->queue->post([weak, event = std::move(event), payload = std::move(payload_json)] {
    auto self = weak.lock();
    if (!self || !self->view) return;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(event.c_str()));
    // A JSON text is never empty, so "" stands for no payload.
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload ? payload->c_str() : ""));
    webkit_web_view_call_async_javascript_function(
        self->view, "if (window.__VZ__) window.__VZ__.__dispatch(event, payload);", -1, g_variant_builder_end(&builder),
        nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value) g_object_unref(value);
          if (error) {
            vz::core::log_line(vz::core::kAppLog, std::string("event not delivered: ") + error->message);
            g_error_free(error);
          }
        },
        nullptr);
  });
}

}  // namespace vz::shell
