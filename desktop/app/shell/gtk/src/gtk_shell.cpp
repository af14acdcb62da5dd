#include "vz/app/shell/gtk_shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "vz/app/devices/frame_scheme.h"
#include "vz/core/log.h"
#include "vz/core/paths.h"
#include "vz/shell/appearance.h"
#include "vz/shell/color_picker.h"
#include "vz/shell/glib_main_queue.h"
#include "vz/shell/login_items.h"
#include "vz/shell/relaunch.h"
#include "vz/shell/startup.h"
#include "vz/shell/web_shell.h"
#include "vz/shell/window_port.h"
#include "vz/tray/indicator_tray.h"

namespace vz::app {
namespace {

using Done = std::expected<void, std::string>;

class GtkMainWindow final : public MainWindow {
 public:
  explicit GtkMainWindow(GtkWindow* window) : port_(window), compact_(window) {}

  bool is_visible() override { return compact_.is_visible(); }
  bool is_fullscreen() override { return compact_.is_fullscreen(); }
  void set_fullscreen(bool on) override { compact_.set_fullscreen(on); }
  bool is_maximized() override { return compact_.is_maximized(); }
  void set_maximized(bool on) override { compact_.set_maximized(on); }
  std::optional<vz::shell::Point> outer_position() override { return compact_.outer_position(); }
  std::optional<std::pair<double, double>> inner_size() override { return compact_.inner_size(); }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_size() override { return compact_.outer_size(); }
  std::optional<double> scale_factor() override { return compact_.scale_factor(); }
  std::optional<std::vector<vz::shell::IntRect>> displays() override { return compact_.displays(); }
  void set_window_buttons(bool show) override { compact_.set_window_buttons(show); }
  void set_maximizable(bool on) override { compact_.set_maximizable(on); }
  void set_resizable(bool on) override { compact_.set_resizable(on); }
  void set_min_size(double width, double height) override { compact_.set_min_size(width, height); }
  void set_size(double width, double height) override { compact_.set_size(width, height); }
  void move_to(vz::shell::Point position) override { compact_.move_to(position); }
  void center() override { compact_.center(); }
  bool place_under_tray() override { return compact_.place_under_tray(); }
  void set_activation_policy(vz::shell::ActivationPolicy policy) override { compact_.set_activation_policy(policy); }
  void show_and_focus() override { compact_.show_and_focus(); }

  Done present() override {
    port_.show();
    return {};
  }
  Done deiconify() override {
    port_.deiconify();
    return {};
  }
  Done hide() override {
    port_.hide();
    return {};
  }
  Done focus() override {
    port_.focus();
    return {};
  }
  Done set_on_all_desktops(bool on) override {
    on ? port_.stick() : port_.unstick();
    return {};
  }

 private:
  vz::shell::GtkWindowPort port_;
  vz::shell::GtkCompactWindow compact_;
};

class GtkAppearanceAdapter final : public Appearance {
 public:
  void set_appearance(Theme theme) override {
    appearance_.set_appearance(theme == Theme::kLight  ? vz::shell::ColorScheme::kLight
                               : theme == Theme::kDark ? vz::shell::ColorScheme::kDark
                                                       : vz::shell::ColorScheme::kSystem);
  }

 private:
  vz::shell::GtkAppearance appearance_;
};

class XdgLoginItemsAdapter final : public LoginItems {
 public:
  explicit XdgLoginItemsAdapter(std::filesystem::path executable) : items_(std::move(executable)) {}
  std::expected<void, std::string> register_app() override { return items_.register_app(); }
  std::expected<void, std::string> unregister_app() override { return items_.unregister_app(); }
  std::expected<bool, std::string> is_registered() override { return items_.is_registered(); }

 private:
  vz::shell::XdgLoginItems items_;
};

// The pointer grab under X11; the desktop portal elsewhere (Wayland allows no grab).
class ScreenColorPickerAdapter final : public ColorPicker {
 public:
  void show_sampler(std::function<void(std::optional<Rgb>)> handler) override {
    auto answer = [handler = std::move(handler)](std::optional<vz::shell::Rgb> picked) {
      if (!picked) return handler(std::nullopt);
      handler(Rgb{picked->r, picked->g, picked->b});
    };
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) return x11_.show_sampler(std::move(answer));
    portal_.show_sampler(std::move(answer));
  }

 private:
  vz::shell::X11ColorPicker x11_;
  vz::shell::PortalColorPicker portal_;
};

// Where the tray's pictures are written: the runtime folder, else the cache.
std::expected<std::filesystem::path, std::string> icon_folder() {
  if (auto runtime = vz::core::runtime_dir()) return *runtime / "vesmor" / "tray";
  if (auto cache = vz::core::cache_dir()) return *cache / "tray";
  return std::unexpected(std::string("no folder for the tray pictures"));
}

class GtkAppShell final : public AppShell {
 public:
  GtkAppShell(Application& application, vz::shell::GlibMainQueue& queue, vz::shell::EventLoop& loop)
      : application_(application),
        queue_(queue),
        loop_(loop),
        appearance_(std::make_shared<GtkAppearanceAdapter>()),
        login_items_(std::make_shared<XdgLoginItemsAdapter>(application.executable)),
        color_picker_(std::make_shared<ScreenColorPickerAdapter>()),
        launcher_(std::make_shared<XdgLauncher>()) {}

  void open(ShellConfig& config) {
    vz::shell::WebShellOptions options;
    options.context = config.context;
    options.language_tag = config.language_tag;
    auto invoke = config.invoke;
    options.commands = [invoke](const std::string& name, const std::string& args_json, vz::shell::BridgeReply& reply) {
      // The reply moves into the call only once the name is known to be a command.
      auto holder = std::make_shared<vz::shell::BridgeReply>();
      std::move_only_function<void(Answer)> sink = [holder](Answer answer) {
        answer.ok ? holder->ok(std::move(answer.body)) : holder->err(std::move(answer.body));
      };
      if (!invoke || !find_command(name)) return false;
      *holder = std::move(reply);
      return invoke(name, args_json, sink);
    };
    auto events = config.window_events;
    options.on_focus = [events](bool focused) {
      if (events) events(focused ? ShellWindowEvent::kFocused : ShellWindowEvent::kUnfocused);
    };
    options.on_close_requested = [this, events] {
      if (events && events(ShellWindowEvent::kCloseRequested)) return;
      if (window_) (void)window_->hide();
    };
    // The live preview and the describe pictures; each request is finished on the main queue.
    options.frames = [slot = config.preview, describe = config.describe](vz::shell::FrameRequest request) {
      auto held = std::make_shared<vz::shell::FrameRequest>(std::move(request));
      handle_frame_request(slot, describe, held->path(), held->query(), [held](FrameResponse response) {
        held->finish(response.status, "", std::move(response.body), std::move(response.headers));
      });
    };
    web_ = std::make_unique<vz::shell::WebShell>(queue_, std::move(options));
    window_ = std::make_unique<GtkMainWindow>(web_->main_window());
  }

  MainWindow* main_window() override { return window_.get(); }
  void exit(int code) override { loop_.request_exit(code); }
  void restart() override {
    std::fflush(nullptr);
    const std::string error = vz::shell::exec_self(application_.executable, application_.args);
    vz::core::log_line(vz::core::kAppLog, error);
    loop_.request_exit(0);
  }
  vz::core::MainQueue& queue() override { return queue_; }
  bool on_main_thread() const override { return queue_.on_main_thread(); }
  void emit(const std::string& event, std::optional<std::string> payload) override {
    if (web_) web_->emit(event, std::move(payload));
  }
  std::shared_ptr<Appearance> appearance() override { return appearance_; }
  std::shared_ptr<LoginItems> login_items() override { return login_items_; }
  std::shared_ptr<ColorPicker> color_picker() override { return color_picker_; }
  std::shared_ptr<Launcher> launcher() override { return launcher_; }
  std::expected<std::shared_ptr<vz::tray::TrayPort>, std::string> make_tray(
      std::function<void(const std::string& id)> on_item) override {
    auto folder = icon_folder();
    if (!folder) return std::unexpected(folder.error());
    auto tray = vz::tray::IndicatorTray::create(*folder, std::move(on_item));
    if (!tray) return std::unexpected(tray.error());
    return std::shared_ptr<vz::tray::TrayPort>(std::move(*tray));
  }

 private:
  Application& application_;
  vz::shell::GlibMainQueue& queue_;
  vz::shell::EventLoop& loop_;
  std::shared_ptr<Appearance> appearance_;
  std::shared_ptr<LoginItems> login_items_;
  std::shared_ptr<ColorPicker> color_picker_;
  std::shared_ptr<Launcher> launcher_;
  std::unique_ptr<vz::shell::WebShell> web_;
  std::unique_ptr<GtkMainWindow> window_;
};

}  // namespace

std::expected<std::shared_ptr<AppShell>, std::string> build_gtk_shell(ShellConfig& config, Application& application,
                                                                      vz::shell::GlibMainQueue& queue,
                                                                      vz::shell::EventLoop& loop) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  auto shell = std::make_shared<GtkAppShell>(application, queue, loop);
  shell->open(config);
  return shell;
}

}  // namespace vz::app
