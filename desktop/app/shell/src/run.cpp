// `run`: the process from its entry to the event loop.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "vz/app/state/app_state.h"
#include "vz/app/commands/command.h"
#include "vz/app/state/language.h"
#include "vz/app/shell/run.h"
#include "vz/app/shell/service_origin.h"
#include "vz/collect/cloud/cloud.h"
#include "vz/updater/install_layout.h"
#include "vz/core/crash_trace.h"
#include "vz/core/log.h"
#include "vz/core/private_process.h"
#include "vz/core/server_connect.h"
#include "vz/mic/broker_client.h"
#include "vz/shell/glib_main_queue.h"
#include "vz/shell/single_instance.h"
#include "vz/shell/startup.h"
#include "vz/app/devices/call_codec.h"
#include "vz/app/pictures/describer.h"
#include "vz/app/state/collect_settings.h"

namespace vz::app {
namespace {

[[noreturn]] void fail_build(const std::string& error) {
  const std::string line = "Vesmor: building the application failed: " + error + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
  std::fflush(nullptr);
  std::_Exit(101);
}

// The process before anything else runs: only the SIGTERM watcher ever takes the signal; the
// context is built on a large stack; the log starts when standard error is no terminal; the
// collection library gets the version, the language and its translation.
vz::shell::AppContext prepare_process(const RunOptions& options) {
  vz::shell::block_sigterm();
  vz::shell::AppContext context = vz::shell::build_context(options.build_context);
  vz::shell::start_log(context.version);
  set_collect_version(context.version);
  use_ui_language();
  return context;
}

// One running copy per data folder and session: an older one is asked to quit (the lines land in
// the log). The lock is held until the process ends, which lets the next copy in.
void stop_older_copies(const RunOptions& options) {
  vz::shell::StopResult stopped = vz::shell::stop_other_copies(vz::shell::own_instance_lock_file(), options.copy_wait);
  (void)stopped.lock.release();
}

// The handle of the process. It lives until the process ends: threads and the shell hold it by
// reference.
Application* make_application(int argc, char** argv, const RunOptions& options, vz::shell::AppContext& context,
                              const std::shared_ptr<PreviewSlot>& preview) {
  auto* application = new Application();
  application->version = context.version;
  for (int i = 1; i < argc; ++i) application->args.emplace_back(argv[i]);
  // The service of this run, and the page's policy for it.
  const std::string_view built_in = vz::collect::built_in_base_url();
  ServiceChoice service = choose_service_origin(application->args, std::getenv("VZ_SERVICE"), built_in);
  if (service.refused_line) vz::core::log_line(vz::core::kAppLog, *service.refused_line);
  if (service.origin != built_in) vz::shell::replace_source(context.policy, built_in, service.origin);
  application->service_origin = service.origin;
  // In a per-user install the restart, the relaunch and the autostart entry run the `current`
  // launcher, so they start the newest installed version and survive the old one's removal.
  application->executable = vz::updater::launch_path(vz::shell::own_executable());
  application->relaunch_shell = options.relaunch_shell;
  application->preview = preview;
  application->exit_trace = options.exit_trace;
  return application;
}

// What the shell is built with, in its order: the context, the language, the preview, the tiles
// of the chat and the approval, the command door and the window events.
ShellConfig shell_config(vz::shell::AppContext context, Application* application, const RunOptions& options,
                         const std::shared_ptr<PreviewSlot>& preview) {
  ShellConfig config;
  config.context = std::move(context);
  config.language_tag = ui_lang();
  config.preview = preview;
  // Every key misses until the setup step has run.
  config.describe = [application](const std::string& key) -> std::shared_ptr<const std::vector<std::uint8_t>> {
    const auto handle = application->commands;
    if (!handle || !handle->app || !handle->app->describer) return nullptr;
    return handle->app->describer->cache()->describe_cache_get(key);
  };
  config.invoke = [application](const std::string& name, const std::string& args_json,
                                std::move_only_function<void(Answer)>& reply) {
    return invoke_command(*application, name, args_json, reply);
  };
  config.window_events = [application, hook = options.window_events](ShellWindowEvent event) {
    return hook ? hook(*application, event) : false;
  };
  return config;
}

// The shell, then the setup step before the first event. Either failing ends the process.
void build_shell_and_set_up(const RunOptions& options, ShellConfig& config, Application& application,
                            vz::shell::GlibMainQueue& queue, vz::shell::EventLoop& loop) {
  if (!options.build_shell) fail_build("no shell");
  auto shell = options.build_shell(config, application, queue, loop);
  if (!shell) fail_build(shell.error());
  application.shell = std::move(*shell);
  if (options.setup) {
    if (auto done = options.setup(application); !done) fail_build(done.error());
  }
}

// The event loop; the Exit event when it ends, then the process ends with its code.
[[noreturn]] void run_event_loop(Application& application, vz::shell::EventLoop& loop) {
  const int code = loop.run();
  on_run_event(application, RunEvent::kExit);
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

void run(int argc, char** argv, RunOptions options) {
  // Before anything else: the rings' and the camera's shared memory pass through this process's
  // descriptors, which no other program of the account may open. The broker checks the connect
  // helper that the ring's handshakes go through instead of this process.
  if (!vz::core::keep_process_private()) fail_build("the process can't be kept private");
  vz_mic_set_connect_hooks(vz::core::connect_to_server_hook, vz::core::release_server_hook);
  const std::optional<std::string> last_crash = vz::core::start_crash_trace(vz::core::kAppLog, "vesmor");
  vz::shell::AppContext context = prepare_process(options);
  if (last_crash) vz::core::log_line(vz::core::kAppLog, *last_crash);
  stop_older_copies(options);
  auto preview = std::make_shared<PreviewSlot>();
  Application* application = make_application(argc, argv, options, context, preview);
  auto& queue = vz::shell::make_process_queue();
  auto* loop = new vz::shell::EventLoop(queue);
  ShellConfig config = shell_config(std::move(context), application, options, preview);
  build_shell_and_set_up(options, config, *application, queue, *loop);
  run_event_loop(*application, *loop);
}

}  // namespace vz::app
