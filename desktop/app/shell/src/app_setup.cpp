// The setup step as `run` calls it: the step's env filled from the application handle, the
// window side of the step on the shell's main window and tray, and the main window's events.
#include "vz/app/state/language.h"
#include "vz/app/shell/run.h"
#include "vz/app/shell/setup.h"
#include "vz/app/shell/tray.h"

namespace vz::app {
namespace {

class AppSetupShell final : public SetupShell {
 public:
  explicit AppSetupShell(Application& application) : application_(application) {}

  void register_compact_state() override { application_.managed->manage(std::make_shared<vz::shell::CompactState>()); }
  std::expected<void, std::string> build_tray() override {
    Application* application = &application_;
    auto port = application_.shell->make_tray([application](const std::string& id) { tray_handler(*application, id); });
    if (!port) return std::unexpected(port.error());
    application_.managed->manage(make_tray_record(application_, *port));
    return {};
  }
  std::expected<void, std::string> show_main_window() override { return vz::app::show_main_window(application_); }
  bool hide_main_window() override {
    MainWindow* window = main_window(application_);
    if (!window) return false;
    (void)window->hide();
    return true;
  }
  void sync_activation_policy() override { vz::app::sync_activation_policy(application_); }

 private:
  Application& application_;
};

}  // namespace

SetupHook app_setup(std::function<void(SetupEnv&)> adjust) {
  return [adjust](Application& application) -> std::expected<void, std::string> {
    auto ports = std::make_shared<AppShellPorts>(application);
    std::shared_ptr<AppShell> shell = application.shell;
    SetupEnv env = default_setup_env();
    if (!application.service_origin.empty()) env.base_url = application.service_origin;
    env.shell = ports;
    env.setup_shell = std::make_shared<AppSetupShell>(application);
    env.appearance = shell->appearance();
    env.login_items = shell->login_items();
    env.launcher = shell->launcher();
    env.color_picker = shell->color_picker();
    env.window = ports;
    env.registry = application.managed;
    env.preview = application.preview;
    env.args = application.args;
    env.lang = ui_lang();
    env.services.sigterm_watcher = [shell] { sigterm_watcher(shell); };
    env.services.delayed_call = [](const std::shared_ptr<Backend>& backend) { delayed_call(backend); };
    if (adjust) adjust(env);
    auto handle = setup_step(env);
    if (!handle) return std::unexpected(handle.error());
    Application* running = &application;
    (*handle)->relaunch = [running] { running->shell->queue().post([running] { relaunch(*running); }); };
    application.commands = *handle;
    return {};
  };
}

bool app_window_event(Application& application, ShellWindowEvent event) {
  AppSetupShell shell(application);
  auto app = application.managed->try_state<App>();
  if (!app) {
    // Before the App exists a close still only hides the window.
    return event == ShellWindowEvent::kCloseRequested && shell.hide_main_window();
  }
  WindowEvent window_event;
  window_event.label = "main";
  window_event.kind = event == ShellWindowEvent::kFocused     ? WindowEventKind::kFocused
                      : event == ShellWindowEvent::kUnfocused ? WindowEventKind::kUnfocused
                                                              : WindowEventKind::kCloseRequested;
  return on_window_event(*app, shell, window_event);
}

}  // namespace vz::app
