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
#include "vz/core/log.h"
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

}  // namespace

void run(int argc, char** argv, RunOptions options) {
  // 1. Only the SIGTERM watcher ever takes the signal.
  vz::shell::block_sigterm();
  // 2-3. The context, built on a large stack.
  vz::shell::AppContext context = vz::shell::build_context(options.build_context);
  const std::string version = context.version;
  // 4. The log, when standard error is no terminal.
  vz::shell::start_log(version);
  // 5. The collection library's version, language and translation.
  set_collect_version(version);
  use_ui_language();
  // 6. One running copy: older ones are asked to quit (their lines land in the log).
  vz::shell::stop_other_copies(vz::shell::own_executable(), options.copy_wait);
  // 7. The preview slot.
  auto preview = std::make_shared<PreviewSlot>();

  // The handle lives until the process ends: threads and the shell hold it by reference.
  auto* application = new Application();
  application->version = version;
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

  // 8. What the shell is built with, in its order.
  auto& queue = vz::shell::make_process_queue();
  auto* loop = new vz::shell::EventLoop(queue);
  ShellConfig config;
  config.context = std::move(context);
  config.language_tag = ui_lang();
  config.preview = preview;
  // The tiles of the chat and the approval; every key misses until the setup step has run.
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

  // 9. The shell, then the setup step before the first event.
  if (!options.build_shell) fail_build("no shell");
  auto shell = options.build_shell(config, *application, queue, *loop);
  if (!shell) fail_build(shell.error());
  application->shell = std::move(*shell);
  if (options.setup) {
    if (auto done = options.setup(*application); !done) fail_build(done.error());
  }

  // 10. The event loop; the Exit event when it ends, then the process ends with its code.
  const int code = loop->run();
  on_run_event(*application, RunEvent::kExit);
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace vz::app
