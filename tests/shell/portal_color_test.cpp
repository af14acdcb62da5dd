// The desktop portal's colour picker against a stand-in portal on a private bus: the colour, a
// cancel, no portal at all and a portal that never answers.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <optional>
#include <string>

#include "vz/core/process.h"
#include "vz/shell/color_picker.h"

namespace vz::shell {
namespace {

// A dbus-daemon of our own, so the test never meets the desktop's portal.
class PrivateBus {
 public:
  PrivateBus() {
    vz::core::SpawnOptions options;
    options.stdout_mode = vz::core::Stdio::kPipe;
    auto daemon = vz::core::Child::spawn(
        {"dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork", "--print-address=1"}, options);
    if (!daemon) return;
    daemon_.emplace(std::move(*daemon));
    char c = 0;
    while (read(daemon_->stdout_fd(), &c, 1) == 1 && c != '\n') address_ += c;
  }
  ~PrivateBus() {
    if (daemon_) (void)daemon_->kill_and_wait(SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  std::optional<vz::core::Child> daemon_;
  std::string address_;
};

// What the stand-in portal does with a PickColor request.
struct Script {
  bool answer = true;  // false: the request is taken and never answered
  guint32 response = 0;
  double r = 0, g = 0, b = 0;
};

// Owns org.freedesktop.portal.Desktop on the bus and answers PickColor by `script`.
class StubPortal {
 public:
  StubPortal(const std::string& address, Script script) : script_(script) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.portal.Screenshot'><method name='PickColor'>"
        "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{&StubPortal::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
  }
  ~StubPortal() {
    if (bus_) g_object_unref(bus_);
  }
  int requests = 0;

 private:
  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StubPortal*>(data);
    ++self->requests;
    GVariant* options = g_variant_get_child_value(parameters, 1);
    const gchar* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    std::string name = sender + 1;
    for (char& c : name) {
      if (c == '.') c = '_';
    }
    const std::string handle = "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
    if (!self->script_.answer) return;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (self->script_.response == 0) {
      g_variant_builder_add(&results, "{sv}", "color",
                            g_variant_new("(ddd)", self->script_.r, self->script_.g, self->script_.b));
    }
    g_dbus_connection_emit_signal(bus, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", self->script_.response, &results), nullptr);
  }

  GDBusConnection* bus_ = nullptr;
  Script script_;
};

struct Picked {
  bool answered = false;
  std::optional<std::string> hex;
  std::string log;
};

Picked pick(const std::string& address, std::chrono::milliseconds limit) {
  Picked picked;
  PortalColorPicker picker(address, limit);
  testing::internal::CaptureStderr();
  picker.show_sampler([&](std::optional<Rgb> color) {
    picked.answered = true;
    if (color) picked.hex = color_hex(*color);
  });
  while (!picked.answered) g_main_context_iteration(nullptr, TRUE);
  picked.log = testing::internal::GetCapturedStderr();
  return picked;
}

TEST(PortalColorPicker, AnswersThePortalsColourOrNone) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  struct Case {
    const char* name;
    std::optional<Script> portal;  // none: nobody owns the portal's name
    std::optional<std::string> hex;
    bool logged;
  };
  const Case cases[] = {
      {"picked", Script{true, 0, 1.0, 0.5, 0.0}, "#ff8000", false},
      {"cancelled", Script{true, 1}, std::nullopt, false},
      {"other end", Script{true, 2}, std::nullopt, false},
      {"never answers", Script{false}, std::nullopt, true},
      {"no portal", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<StubPortal> portal;
    if (c.portal) portal.emplace(bus.address(), *c.portal);
    const Picked picked = pick(bus.address(), std::chrono::milliseconds(300));
    EXPECT_EQ(picked.hex, c.hex);
    const auto lines = std::count(picked.log.begin(), picked.log.end(), '\n');
    EXPECT_EQ(lines, c.logged ? 1 : 0) << picked.log;
    if (c.logged) {
      EXPECT_NE(picked.log.find("Vesmor: screen colour picker: "), std::string::npos) << picked.log;
    }
    if (portal) {
      EXPECT_EQ(portal->requests, 1);
    }
  }
}

TEST(PortalColorPicker, NoBusAnswersNone) {
  const Picked picked = pick("unix:path=/nonexistent/vesmor-test-bus", std::chrono::milliseconds(300));
  EXPECT_EQ(picked.hex, std::nullopt);
  EXPECT_NE(picked.log.find("Vesmor: screen colour picker: "), std::string::npos) << picked.log;
}

}  // namespace
}  // namespace vz::shell
