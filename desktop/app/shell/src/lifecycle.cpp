// The process's end and the ways back to the main window: the Exit and Reopen events, the
// restart into an update, showing the window, and the compact mode on the app's settings.
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <thread>

#include "vz/app/onboard/capture_segment.h"
#include "vz/app/calls/calls.h"
#include "vz/app/account/account_thread.h"
#include "vz/app/hair/hair_jobs.h"
#include "vz/app/state/push.h"
#include "vz/app/shell/run.h"
#include "vz/app/shell/tray.h"
#include "vz/app/shell/update_ready.h"
#include "vz/core/log.h"
#include "vz/core/thread.h"
#include "vz/shell/relaunch.h"
#include "vz/shell/startup.h"
#include "vz/app/onboard/cue_voice.h"
#include "vz/app/state/face_status.h"
#include "vz/app/state/voice_analysis.h"
#include "vz/app/devices/voice_services.h"

namespace vz::app {
namespace {

using vz::core::kAppLog;
using vz::core::log_line;

// Runs one Exit step: whatever it throws is logged and the next step runs.
template <class Step>
void exit_step(Application& application, std::string_view name, Step&& step) {
  try {
    step();
  } catch (...) {
    log_line(kAppLog, std::string(name) + ": " + vz::core::describe_exception(std::current_exception()));
  }
  if (application.exit_trace) application.exit_trace(name);
}

void run_exit(Application& application) {
  exit_step(application, "monitor off", [] { (void)output_monitor(false); });
  exit_step(application, "voice analysis off", [] { set_voice_analysis_watch(false); });
  // Nothing joins the account refresher; a new generation ends it when it next wakes.
  exit_step(application, "account refresher ended", [] { account_control().generation.fetch_add(1); });
  auto app = application.managed->try_state<App>();
  if (!app) return;
  bool capture = false;
  if (auto state = app->state.lock()) capture = (*state)->capture;
  if (capture) {
    exit_step(application, "capture segment ended", [&] {
      if (app->backend) end_capture_segment(*app->backend, false);
    });
    exit_step(application, "cue stopped", [&] {
      if (app->cue_voice) app->cue_voice->stop_speaking();
    });
  }
  exit_step(application, "open call ended", [&] {
    auto log = use_call_log(app->store.get());
    log->end_open_call();
    log->save(app->store.get());
  });
  exit_step(application, "store flushed", [&] {
    if (app->store) app->store->flush();
  });
  exit_step(application, "recorder stopped", [&] {
    if (app->backend) app->backend->stop_recorder();
    // The recorder the setup step started is held by the App until the backend owns one.
    if (app->recorder) app->recorder->stop();
    // Nothing is recorded any more: the uploader ends with it, its running transfer cancelled.
    if (app->uploader) app->uploader->shutdown();
  });
}

// The App's compact setting; a poisoned lock reads as off.
bool compact_setting(Application& application) {
  auto app = application.managed->try_state<App>();
  if (!app) return false;
  auto state = app->state.lock();
  return state && (*state)->settings.compact;
}

}  // namespace

MainWindow* main_window(Application& application) {
  return application.shell ? application.shell->main_window() : nullptr;
}

void on_run_event(Application& application, RunEvent event) {
  switch (event) {
    case RunEvent::kExit: run_exit(application); return;
    case RunEvent::kReopen:
      if (reopen_restart(application)) return;
      (void)show_main_window(application);
      return;
    case RunEvent::kOther: return;
  }
}

bool reopen_restart(Application& application) {
  auto ready = application.managed->try_state<update::Ready>();
  if (!ready) return false;
  std::optional<std::string> version;
  if (auto held = ready->version.lock()) version = **held;
  if (!version) return false;
  MainWindow* window = main_window(application);
  const bool visible = window && window->is_visible();
  auto app = application.managed->try_state<App>();
  const bool call_held = app && app->frame_stats && app->frame_stats->call_going_on();
  if (!app || call_held || visible) return false;
  log_line(kAppLog, "opened again, restarting into " + *version);
  relaunch(application);
  return true;
}

std::expected<void, std::string> show_main_window(Application& application) {
  MainWindow* window = main_window(application);
  if (!window) return std::unexpected(std::string("no main window"));
  const bool hidden = !window->is_visible();
  apply_compact(application);
  refresh_compact(application, *window, hidden);
  vz::shell::keep_on_screen(*window);
  (void)window->set_on_all_desktops(true);
  if (auto shown = window->present(); !shown) return shown;
  if (auto restored = window->deiconify(); !restored) return restored;
  if (auto app = application.managed->try_state<App>(); app && app->backend) app->backend->set_window_shown(true);
  sync_activation_policy(application);
  auto focused = window->focus();
  // After a moment the window belongs to the desktop the user is on again.
  std::weak_ptr<AppShell> weak = application.shell;
  const auto delay = application.unstick_after;
  try {
    vz::core::start_detached_thread("vz-unstick", [weak, delay] {
      std::this_thread::sleep_for(delay);
      auto shell = weak.lock();
      if (!shell) return;
      shell->queue().post([weak] {
        auto shell = weak.lock();
        if (!shell) return;
        if (MainWindow* w = shell->main_window()) (void)w->set_on_all_desktops(false);
      });
    });
  } catch (const std::system_error&) {
    // The window stays on every desktop; nothing else depends on it.
  }
  return focused;
}

void relaunch(Application& application) {
  auto app = application.managed->state<App>();
  if (app->store) app->store->flush();
  std::shared_ptr<AppShell> shell = application.shell;
  // The new copy runs with this one's arguments (the service address among them), less the login's
  // "--hidden": a relaunch comes from the user at the window (a sign-in, an opening again), who
  // expects the window back.
  std::vector<std::string> args;
  std::ranges::copy_if(application.args, std::back_inserter(args),
                       [](const std::string& a) { return a != "--hidden"; });
  vz::shell::relaunch_or_restart(
      getpid(), application.executable, args, application.relaunch_shell, [shell](int code) { shell->exit(code); },
      [shell] { shell->restart(); });
}

void apply_compact(Application& application) {
  MainWindow* window = main_window(application);
  auto state = application.managed->try_state<vz::shell::CompactState>();
  if (!window || !state) return;
  const bool compact = compact_setting(application);
  auto app = application.managed->try_state<App>();
  vz::shell::apply_compact(*state, *window, compact, [&app] {
    if (!app) return false;
    auto s = app->state.lock();
    return s && (*s)->full_screen && !(*s)->capture_ended;
  });
}

void refresh_compact(Application& application, MainWindow& window, bool hidden) {
  auto state = application.managed->try_state<vz::shell::CompactState>();
  if (!state) return;
  vz::shell::refresh_compact(*state, window, hidden);
}

void sync_activation_policy(Application& application) {
  MainWindow* window = main_window(application);
  auto state = application.managed->try_state<vz::shell::CompactState>();
  if (!window || !state) return;
  vz::shell::sync_activation_policy(*state, *window);
}

void sigterm_watcher(const std::shared_ptr<AppShell>& shell) {
  vz::shell::sigterm_watcher([shell](int code) { shell->exit(code); });
}

void delayed_call(const std::shared_ptr<Backend>& backend, std::chrono::milliseconds wait) {
  std::this_thread::sleep_for(wait);  // resumes with the time left after a signal
  if (!backend) return;
  try {
    const auto n = backend->moments(8);
    if (!n) {
      log_line(kAppLog, "stills from the corpus: " + n.error());
    } else if (*n > 0) {
      log_line(kAppLog, std::to_string(*n) + " stills from her corpus");
    }
  } catch (...) {
    log_line(kAppLog, "stills from the corpus: " + vz::core::describe_exception(std::current_exception()));
  }
}

void hair_check_thread(const std::shared_ptr<App>& app, const std::shared_ptr<std::atomic<bool>>& busy) {
  try {
    check_hair_model(app);
  } catch (...) {
    log_line(kAppLog, "hair model check: " + vz::core::describe_exception(std::current_exception()));
  }
  if (busy) busy->store(false);
}

// ---- AppShellPorts ----

std::expected<void, std::string> AppShellPorts::emit(const std::string& event, const std::string& text) {
  if (!application_.shell) return std::unexpected(std::string("no shell"));
  application_.shell->emit(event, text);
  return {};
}

void AppShellPorts::post_main(vz::core::MainQueue::Task task) {
  if (application_.shell) application_.shell->queue().post(std::move(task));
}

std::expected<void, std::string> AppShellPorts::build_menu(const StateSnapshot& snapshot) {
  return vz::app::build_menu(application_, snapshot);
}

void AppShellPorts::apply_compact() { vz::app::apply_compact(application_); }

bool AppShellPorts::has_main_window() { return main_window(application_) != nullptr; }

void AppShellPorts::refresh_compact(bool reapply) {
  MainWindow* window = main_window(application_);
  if (window && reapply) vz::app::refresh_compact(application_, *window, true);
}

bool AppShellPorts::main_window_visible() {
  MainWindow* window = main_window(application_);
  return window && window->is_visible();
}

void AppShellPorts::focus_main_window() {
  if (MainWindow* window = main_window(application_)) {
    (void)window->present();
    (void)window->focus();
  }
}

void AppShellPorts::exit(int code) {
  if (application_.shell) application_.shell->exit(code);
}

// ---- the dispatcher ----

bool invoke_command(Application& application, const std::string& name, const std::string& args_json,
                    std::move_only_function<void(Answer)>& reply) {
  if (!find_command(name)) return false;
  auto sink = std::move(reply);
  if (!application.commands) {
    sink(Answer{false, "the app is still starting"});
    return true;
  }
  vz::core::Json args = vz::core::Json::object();
  if (auto parsed = vz::core::parse_json(args_json)) args = std::move(*parsed);
  CommandCall call{name, std::move(args), ReplyHandle(std::move(sink)), application.commands};
  dispatch_command(std::move(call));
  return true;
}

}  // namespace vz::app
