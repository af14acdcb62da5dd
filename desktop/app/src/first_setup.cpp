// The start's setup while the full setup step is being built: the store, the App with its files,
// launch at login on the first run, the appearance, the managed objects, the tray and the window.
#include <system_error>

#include "standin/backend.h"
#include "vz/app/deletes.h"
#include "vz/app/push.h"
#include "vz/app/run.h"
#include "vz/app/tray.h"
#include "vz/app/update_ready.h"
#include "vz/core/log.h"
#include "vz/core/paths.h"
#include "vz/core/thread.h"

namespace vz::app {

std::expected<void, std::string> basic_setup(Application& application) {
  auto shell = application.shell;
  vz::core::start_detached_thread("vz-sigterm", [shell] { sigterm_watcher(shell); });

  auto data = vz::core::data_dir();
  if (!data) return std::unexpected(data.error().detail);
  std::error_code ignored;
  std::filesystem::create_directories(*data, ignored);
  auto store = Store::create(*data);
  std::shared_ptr<Backend> backend = std::make_shared<StandinBackend>();
  auto login = shell->login_items();
  bool launch_at_login = false;
  if (login) {
    auto registered = login->is_registered();
    launch_at_login = registered && *registered;
  }
  LoadEnv env = system_load_env();
  AppState state = load_app(*data, *data, *backend, launch_at_login, env);

  // Launch at login on the first run, from the installed place only.
  bool save_settings = false;
  if (!state.settings.login_set && login && env.executable && !on_mounted_image(*env.executable)) {
    save_settings = true;
    if (auto done = login->register_app(); done) {
      auto registered = login->is_registered();
      state.settings.launch_at_login = registered ? *registered : true;
      state.settings.login_set = true;
    } else {
      vz::core::log_line(vz::core::kAppLog, "launch at login: " + done.error());
    }
  }
  if (auto appearance = shell->appearance()) appearance->set_appearance(state.settings.theme);
  backend->set_look_params(effective_sliders(state));

  auto deletes = std::make_shared<Deletes>();
  deletes->store = store;
  if (auto pending = deletes->pending.lock()) **pending = load_deletes(*data);
  application.managed->manage(deletes);

  auto ports = std::make_shared<AppShellPorts>(application);
  auto app = std::make_shared<App>();
  app->backend = backend;
  app->store = store;
  app->shell = ports;
  app->preview = application.preview;
  app->frame_stats = std::make_shared<FrameStats>();
  app->sound = std::make_shared<SoundState>();
  const StateSnapshot first = snapshot(state);
  if (auto locked = app->state.lock()) **locked = std::move(state);
  application.managed->manage(app);
  if (save_settings) {
    if (auto locked = app->state.lock()) save_store(*store, **locked);
  }
  application.managed->manage(std::make_shared<vz::shell::CompactState>());

  auto tray_port = shell->make_tray([&application](const std::string& id) { tray_handler(application, id); });
  if (!tray_port) return std::unexpected(tray_port.error());
  application.managed->manage(make_tray_record(application, *tray_port));
  application.managed->manage(std::make_shared<update::Ready>());

  auto handle = std::make_shared<AppHandle>();
  handle->app = app;
  handle->deletes = deletes;
  handle->appearance = shell->appearance();
  handle->login_items = login;
  handle->color_picker = shell->color_picker();
  handle->launcher = shell->launcher();
  handle->window = ports;
  application.commands = handle;

  if (auto menu = build_menu(application, first); !menu) return std::unexpected(menu.error());
  bool hidden = false;
  for (const std::string& arg : application.args) hidden = hidden || arg == "--hidden";
  if (hidden) {
    apply_compact(application);
  } else if (auto shown = show_main_window(application); !shown) {
    return shown;
  }
  vz::core::start_detached_thread("vz-stills", [backend] { delayed_call(backend); });
  return {};
}

bool basic_window_event(Application& application, ShellWindowEvent event) {
  auto app = application.managed->try_state<App>();
  switch (event) {
    case ShellWindowEvent::kFocused:
    case ShellWindowEvent::kUnfocused:
      if (app) app->window_focused.store(event == ShellWindowEvent::kFocused);
      return false;
    case ShellWindowEvent::kCloseRequested: {
      MainWindow* window = main_window(application);
      if (!window) return true;
      (void)window->hide();
      if (app && app->backend) app->backend->set_window_shown(false);
      (void)output_monitor(false);
      set_voice_analysis_watch(false);
      sync_activation_policy(application);
      return true;
    }
  }
  return false;
}

}  // namespace vz::app
