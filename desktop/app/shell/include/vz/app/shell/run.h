#pragma once
// The life of the application process: `run` prepares the process, builds the shell, runs the
// setup step and hands the main thread to the event loop; `on_run_event` ends it in order. Also
// what ends, restarts or shows the app from elsewhere (the tray, the SIGTERM watcher, the sign-in
// flow). Written against the shell interface below: the GTK shell in the product, a headless
// one in probes and tests.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vz/app/state/app_state.h"
#include "vz/app/commands/command.h"
#include "vz/app/commands/ports.h"
#include "vz/core/main_queue.h"
#include "vz/shell/app_context.h"
#include "vz/shell/compact_mode.h"
#include "vz/shell/managed_state.h"
#include "vz/tray/tray_port.h"

namespace vz::shell {
class GlibMainQueue;
class EventLoop;
}  // namespace vz::shell

namespace vz::app {

struct SetupEnv;

// The main window as the app drives it: what compact mode needs, plus showing, hiding and
// focusing. Main thread only.
class MainWindow : public vz::shell::CompactWindow {
 public:
  // Shows the window and brings it to the front.
  virtual std::expected<void, std::string> present() = 0;
  // Un-minimises it.
  virtual std::expected<void, std::string> deiconify() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<void, std::string> focus() = 0;
  // On every desktop, or only on its own again.
  virtual std::expected<void, std::string> set_on_all_desktops(bool on) = 0;
};

// The application shell as the app sees it once it is built.
class AppShell {
 public:
  virtual ~AppShell() = default;
  // The window labelled "main", or null.
  virtual MainWindow* main_window() = 0;
  // Asks the event loop to end with `code`; the Exit event then runs. Any thread.
  virtual void exit(int code) = 0;
  // The shell's own restart: cleans up and starts the executable again in place of this process,
  // without the Exit event.
  virtual void restart() = 0;
  virtual vz::core::MainQueue& queue() = 0;
  virtual bool on_main_thread() const = 0;
  // Sends `event` with its payload (JSON text; none: no payload) to every web view. Any thread.
  virtual void emit(const std::string& event, std::optional<std::string> payload) = 0;

  // The desktop facilities the setup step hands to the commands.
  virtual std::shared_ptr<Appearance> appearance() = 0;
  virtual std::shared_ptr<LoginItems> login_items() = 0;
  virtual std::shared_ptr<ColorPicker> color_picker() = 0;
  virtual std::shared_ptr<Launcher> launcher() = 0;
  // Makes the tray icon "main" with the running picture; chosen items go to `on_item`.
  virtual std::expected<std::shared_ptr<vz::tray::TrayPort>, std::string> make_tray(
      std::function<void(const std::string& id)> on_item) = 0;
};

// The application handle: the shell, the managed objects and what the process was started
// with. One per process; every thread that outlives a call keeps only what it needs of it.
struct Application {
  std::shared_ptr<AppShell> shell;
  // The managed objects: Deletes, App, CompactState, Tray and update::Ready, once registered.
  std::shared_ptr<vz::shell::ManagedState> managed = std::make_shared<vz::shell::ManagedState>();
  std::string version;               // the application context's
  std::vector<std::string> args;     // the process arguments after the program's name
  std::filesystem::path executable;  // the running executable
  std::string service_origin;        // the service's API origin for this run (service_origin.h)
  std::string relaunch_shell = "/bin/sh";
  std::shared_ptr<PreviewSlot> preview;
  // The commands' view of the app, set by the setup step once the App is registered.
  std::shared_ptr<AppHandle> commands;
  // Told the name of each Exit step once it has run (probes and tests watch the order).
  std::function<void(std::string_view step)> exit_trace;
  std::chrono::milliseconds unstick_after{600};
};

enum class RunEvent { kExit, kReopen, kOther };
enum class ShellWindowEvent { kFocused, kUnfocused, kCloseRequested };

// Of all run events only Exit and Reopen do anything. Exit: the output monitor off, the
// voice-analysis watch off, then (with an App) a running capture's segment ended unkept and the
// cue stopped, the open call ended, the store flushed and the recorder stopped; each step runs
// whatever failed before. Reopen: a restart into a ready update, else the main window shown.
void on_run_event(Application& application, RunEvent event);

// True when it started a restart into a downloaded update: only with the App registered, no call
// being held and the main window not visible.
bool reopen_restart(Application& application);

// Shows, un-minimises and focuses the main window ("no main window" without one).
std::expected<void, std::string> show_main_window(Application& application);

// Writes the pending files, then starts the waiting shell and exits with 0; when the shell can't
// start, the shell's own restart. The App must be registered.
void relaunch(Application& application);

// The window labelled "main", or null.
MainWindow* main_window(Application& application);

// Compact mode on the main window (the compact-window Part), with the App's settings.
void apply_compact(Application& application);
void refresh_compact(Application& application, MainWindow& window, bool hidden);
void sync_activation_policy(Application& application);

// Thread body: takes SIGTERM and asks the shell to exit with 0.
void sigterm_watcher(const std::shared_ptr<AppShell>& shell);

// Thread body: after `wait` asks the backend for up to 8 moments and logs what came of it.
void delayed_call(const std::shared_ptr<Backend>& backend, std::chrono::milliseconds wait = std::chrono::seconds(60));

// Thread body of the hair-model check: the check, then `busy` cleared.
void hair_check_thread(const std::shared_ptr<App>& app, const std::shared_ptr<std::atomic<bool>>& busy);

// The push step's view of the shell (events, the main queue, the tray, compact mode) and the
// commands' view of the main window and the loop, both on the application handle.
class AppShellPorts final : public ShellPort, public WindowPort {
 public:
  explicit AppShellPorts(Application& application) : application_(application) {}
  // ShellPort
  std::expected<void, std::string> emit(const std::string& event, const std::string& text) override;
  void post_main(vz::core::MainQueue::Task task) override;
  std::expected<void, std::string> build_menu(const StateSnapshot& snapshot) override;
  void apply_compact() override;
  // WindowPort
  bool has_main_window() override;
  void refresh_compact(bool reapply) override;
  bool main_window_visible() override;
  void focus_main_window() override;
  void exit(int code) override;

 private:
  Application& application_;
};

// ---- run -------------------------------------------------------------------------------------

// What `run` gives the shell it builds, in the order the shell takes them.
struct ShellConfig {
  vz::shell::AppContext context;
  std::string language_tag;                         // the page's window.__VZ_LANG
  std::vector<std::string> login_args{"--hidden"};  // what starting at login passes
  std::shared_ptr<PreviewSlot> preview;             // for the vzframe scheme
  // The describe cache's pictures for the vzframe scheme; empty: every key is a miss.
  std::function<std::shared_ptr<const std::vector<std::uint8_t>>(const std::string& key)> describe;
  // The command dispatcher: false, with `reply` untouched, for a name that is no command.
  std::function<bool(const std::string& name, const std::string& args_json,
                     std::move_only_function<void(Answer)>& reply)>
      invoke;
  // Answers true when the window must stay (its close is prevented).
  std::function<bool(ShellWindowEvent)> window_events;
};

// Builds the shell application (step 9) on the process's main queue and loop.
using ShellBuild = std::function<std::expected<std::shared_ptr<AppShell>, std::string>(
    ShellConfig& config, Application& application, vz::shell::GlibMainQueue& queue, vz::shell::EventLoop& loop)>;
// The setup step: runs once on the main thread before the first event; an error fails the build.
using SetupHook = std::function<std::expected<void, std::string>(Application& application)>;
using WindowEventHook = std::function<bool(Application& application, ShellWindowEvent event)>;

struct RunOptions {
  std::function<vz::shell::AppContext()> build_context = vz::shell::build_app_context;
  ShellBuild build_shell;
  SetupHook setup;
  WindowEventHook window_events;
  std::chrono::milliseconds copy_wait = std::chrono::seconds(10);  // for older copies to quit
  std::string relaunch_shell = "/bin/sh";
  std::function<void(std::string_view)> exit_trace;
};

// Runs the application; never returns. Blocks SIGTERM, builds the context on an 8 MiB stack,
// starts the log, hands version and language to the collection library, stops older copies,
// builds the shell, runs the setup step and the event loop, runs the Exit event and ends the
// process with the loop's code. A failed build stops the process with status 101.
[[noreturn]] void run(int argc, char** argv, RunOptions options);

// The dispatcher as the shell calls it: the call goes to `dispatch_command` with the commands'
// handle. False, with `reply` untouched, when no command has that name.
bool invoke_command(Application& application, const std::string& name, const std::string& args_json,
                    std::move_only_function<void(Answer)>& reply);

// The setup step with its env filled from the application handle; `adjust` may change the env
// before the step runs (probes give it a backend without devices).
SetupHook app_setup(std::function<void(SetupEnv&)> adjust = {});
// The main window's events through the setup step's handler: focus to the App's flag, a close
// request hides the window instead (answers true).
bool app_window_event(Application& application, ShellWindowEvent event);

}  // namespace vz::app
