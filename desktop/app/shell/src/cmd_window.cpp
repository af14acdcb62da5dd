// The main window's compact mode, starting at login, the update channel, quitting, and opening
// places outside the app.
#include <system_error>

#include "vz/app/commands/args.h"
#include "vz/app/shell/shell_commands.h"
#include "vz/app/shell/update_thread.h"
#include "vz/app/state/push.h"
#include "vz/core/process.h"
#include "vz/core/runtime.h"

#ifndef VZ_PRODUCT_SITE
#define VZ_PRODUCT_SITE "https://vesmor.app"
#endif
#ifndef VZ_CAMERA_EXT_PRIVACY
#define VZ_CAMERA_EXT_PRIVACY "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension"
#endif
#ifndef VZ_CAMERA_EXT_LOGIN_ITEMS
#define VZ_CAMERA_EXT_LOGIN_ITEMS "x-apple.systempreferences:com.apple.LoginItems-Settings.extension"
#endif

namespace vz::app {
namespace {

using Change = std::expected<void, std::string>;

void open_and_answer(CommandCall& c, const std::string& location) {
  if (!c.handle || !c.handle->launcher) return c.reply.err("nothing can open " + location);
  if (auto opened = c.handle->launcher->open(location); !opened) return c.reply.err(opened.error());
  c.reply.ok("null");
}

// Starts the desktop's settings panel; a desktop without that program answers why, never a
// success that opened nothing.
void start_settings_and_answer(CommandCall& c, std::string_view what, const std::vector<std::string>& argv) {
  if (argv.empty() || !c.handle || !c.handle->launcher) {
    return c.reply.err("this desktop has no " + std::string(what) + " settings to open");
  }
  if (auto started = c.handle->launcher->start(argv); !started) {
    return c.reply.err("can't open the " + std::string(what) + " settings: " + argv[0] + ": " + started.error());
  }
  c.reply.ok("null");
}

}  // namespace

LinkTargets default_link_targets() {
  // GNOME's privacy panels (Debian's default desktop).
  return LinkTargets{VZ_PRODUCT_SITE,       {"gnome-control-center", "camera"}, {"gnome-control-center", "microphone"},
                     VZ_CAMERA_EXT_PRIVACY, VZ_CAMERA_EXT_LOGIN_ITEMS,          false};
}

std::expected<void, std::string> XdgLauncher::open(const std::string& location) {
  return start({"xdg-open", location});
}

std::expected<void, std::string> XdgLauncher::start(const std::vector<std::string>& argv) {
  vz::core::SpawnOptions options;
  options.stdin_mode = vz::core::Stdio::kInherit;
  auto child = vz::core::Child::spawn(argv, options);
  if (!child) return std::unexpected(std::system_category().message(child.error().code));
  // Nobody waits for the opener; a blocking-pool thread reaps it.
  vz::core::Runtime::shared().spawn_blocking([child = std::move(*child)]() mutable { (void)child.wait(); });
  return {};
}

void cmd_open_camera_settings(CommandCall& c) {
  start_settings_and_answer(c, "camera", c.handle ? c.handle->links.camera_settings : std::vector<std::string>());
}

void cmd_open_mic_settings(CommandCall& c) {
  start_settings_and_answer(c, "microphone", c.handle ? c.handle->links.mic_settings : std::vector<std::string>());
}

void cmd_open_link(CommandCall& c) {
  ArgReader a(c);
  auto which = a.req<std::string>("which");
  if (!which) return c.reply.err(which.error());
  const LinkTargets& links = c.handle->links;
  std::string location;
  if (*which == "calls") {
    location = links.product_site + "/calls";
  } else if (*which == "privacy") {
    location = links.product_site + "/privacy";
  } else if (*which == "camera-ext") {
    location = links.approval_in_privacy ? links.camera_ext_privacy : links.camera_ext_login_items;
  } else {
    return c.reply.err("unknown link");
  }
  open_and_answer(c, location);
}

void cmd_set_launch_at_login(CommandCall& c) {
  ArgReader a(c);
  auto on = a.req<bool>("on");
  if (!on) return c.reply.err(on.error());
  auto login = c.handle ? c.handle->login_items : nullptr;
  if (!login) return c.reply.err("starting at login is not available");
  auto changed = *on ? login->register_app() : login->unregister_app();
  if (!changed) return c.reply.err(changed.error());
  auto registered = login->is_registered();
  bool value = registered ? *registered : *on;
  push_and_answer(c, [&](AppState& s) -> Change {
    s.settings.launch_at_login = value;
    s.settings.login_set = true;
    return {};
  });
}

void cmd_set_early_updates(CommandCall& c) {
  ArgReader a(c);
  auto on = a.req<bool>("on");
  if (!on) return c.reply.err(on.error());
  auto pushed = push_state_json(c.handle->app, [&](AppState& s) -> Change {
    s.settings.early_updates = *on;
    return {};
  });
  if (!pushed) return c.reply.err(std::move(pushed.error()));
  raise_update_check_now();
  c.reply.ok(std::move(*pushed));
}

void cmd_set_compact(CommandCall& c) {
  ArgReader a(c);
  auto on = a.req<bool>("on");
  if (!on) return c.reply.err(on.error());
  const auto& app = c.handle->app;
  auto pushed = push_state_json(app, [&](AppState& s) -> Change {
    if (*on && !compact_allowed(s)) return std::unexpected(std::string("the whole app is needed now"));
    s.settings.compact = *on;
    return {};
  });
  if (!pushed) return c.reply.err(std::move(pushed.error()));
  if (app->shell) app->shell->apply_compact();
  if (auto window = c.handle->window; window && window->has_main_window()) {
    if (*on) window->refresh_compact(true);
    if (window->main_window_visible()) window->focus_main_window();
  }
  c.reply.ok(std::move(*pushed));
}

void cmd_quit_app(CommandCall& c) {
  if (c.handle->app->store) c.handle->app->store->flush();
  if (c.handle->window) c.handle->window->exit(0);
  c.reply.ok("null");
}

}  // namespace vz::app
