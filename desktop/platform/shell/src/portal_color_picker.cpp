#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <string>

#include "vz/core/log.h"
#include "vz/shell/color_picker.h"

namespace vz::shell {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// One pick: the connection, the request's signal subscription and the time limit. Every GLib
// callback holds a reference, so the pick outlives whichever of them comes last.
struct Pick {
  std::function<void(std::optional<Rgb>)> handler;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  std::string listening;  // the request path `subscription` listens on
  guint timeout = 0;
  bool done = false;

  ~Pick() {
    if (bus) g_object_unref(bus);
  }

  void finish(std::optional<Rgb> color, const std::string& failure = {}) {
    if (done) return;
    done = true;
    if (!failure.empty()) vz::core::log_line(vz::core::kAppLog, "screen colour picker: " + failure);
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    subscription = 0;
    if (timeout) g_source_remove(timeout);
    timeout = 0;
    auto answer = std::move(handler);
    if (answer) answer(color);
  }

  // Listens for the request's Response at `path`, replacing an earlier subscription.
  void listen(std::shared_ptr<Pick> self, const std::string& path) {
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    listening = path;
    subscription = g_dbus_connection_signal_subscribe(
        bus, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, &Pick::on_response, new std::shared_ptr<Pick>(std::move(self)),
        [](gpointer data) { delete static_cast<std::shared_ptr<Pick>*>(data); });
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    Pick& pick = **static_cast<std::shared_ptr<Pick>*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
      return pick.finish(std::nullopt, "the portal's answer has the wrong type");
    }
    guint32 response = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    std::optional<Rgb> color;
    if (response == 0) {
      GVariant* value = g_variant_lookup_value(results, "color", G_VARIANT_TYPE("(ddd)"));
      if (value) {
        Rgb rgb;
        g_variant_get(value, "(ddd)", &rgb.r, &rgb.g, &rgb.b);
        color = rgb;
        g_variant_unref(value);
      }
    }
    g_variant_unref(results);
    // 1 is the user's cancel, 2 any other end: both answer none without a log line.
    if (response == 0 && !color) return pick.finish(std::nullopt, "the portal's answer holds no colour");
    pick.finish(color);
  }

  static void on_called(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Pick>> self(static_cast<std::shared_ptr<Pick>*>(data));
    Pick& pick = **self;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
      const std::string message = error ? error->message : "no answer";
      if (error) g_error_free(error);
      return pick.finish(std::nullopt, message);
    }
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // Older portals answer another handle than the one the token asks for. The same one keeps its
    // subscription: a Response already on its way is delivered to it.
    if (!pick.done && handle && pick.listening != handle) pick.listen(*self, handle);
    g_variant_unref(reply);
  }

  static gboolean on_timeout(gpointer data) {
    Pick& pick = **static_cast<std::shared_ptr<Pick>*>(data);
    pick.timeout = 0;
    pick.finish(std::nullopt, "the portal gave no answer in time");
    return G_SOURCE_REMOVE;
  }
};

// The request path the portal uses for `token`: the caller's unique name without its ':' and
// with '.' as '_'.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) : "";
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

}  // namespace

void PortalColorPicker::show_sampler(std::function<void(std::optional<Rgb>)> handler) {
  auto pick = std::make_shared<Pick>();
  pick->handler = std::move(handler);

  GError* error = nullptr;
  pick->bus = bus_address_.empty()
                  ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                  : g_dbus_connection_new_for_address_sync(
                        bus_address_.c_str(),
                        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                        nullptr, nullptr, &error);
  if (!pick->bus) {
    const std::string message = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return pick->finish(std::nullopt, message);
  }

  static std::atomic<unsigned> picks{0};
  const std::string token = "vesmor_pick_" + std::to_string(++picks);
  // Listen before asking, so a portal that answers at once is heard.
  pick->listen(pick, request_path(pick->bus, token));
  pick->timeout = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(limit_.count()), &Pick::on_timeout,
                                     new std::shared_ptr<Pick>(pick),
                                     [](gpointer data) { delete static_cast<std::shared_ptr<Pick>*>(data); });

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_dbus_connection_call(pick->bus, kPortalName, kPortalPath, "org.freedesktop.portal.Screenshot", "PickColor",
                         g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                         static_cast<int>(limit_.count()), nullptr, &Pick::on_called, new std::shared_ptr<Pick>(pick));
}

}  // namespace vz::shell
