// The app's `run` on the headless shell, started as a child by the process tests: the log, the
// context failure, single instance with the whole Exit sequence, and relaunch.
//   --fail-context  the context builder throws
//   --exit-now      quits once set up
//   --relaunch      relaunches once set up
//   --crash         writes through a null pointer on the thread "vz-crash-probe" once set up
// VZ_PROBE_WAIT_MS sets how long older copies get to quit (default 10 s); VZ_PROBE_RELAUNCH_SHELL
// replaces /bin/sh for the relaunch; with VZ_PROBE_RELAUNCH_ONCE (a file's path) only a copy that
// finds no such file relaunches, and makes it. "probe running" names the pid and the arguments.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "vz/app/shell/engineless_backend.h"
#include "vz/app/shell/run_headless.h"
#include "vz/app/shell/setup.h"
#include "vz/app/shell/run.h"
#include "vz/core/log.h"
#include "vz/core/thread.h"

using namespace vz::app;

namespace {

int* volatile nowhere = nullptr;  // read at the crash, so the compiler keeps the write

bool first_relaunch() {
  const char* once = std::getenv("VZ_PROBE_RELAUNCH_ONCE");
  if (!once) return true;
  std::error_code error;
  if (std::filesystem::exists(once, error)) return false;
  std::ofstream(once).put('\n');
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool fail_context = false, exit_now = false, relaunch_now = false, crash = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fail-context") == 0) fail_context = true;
    if (std::strcmp(argv[i], "--exit-now") == 0) exit_now = true;
    if (std::strcmp(argv[i], "--relaunch") == 0) relaunch_now = true;
    if (std::strcmp(argv[i], "--crash") == 0) crash = true;
  }
  RunOptions options;
  if (fail_context)
    options.build_context = []() -> vz::shell::AppContext { throw std::runtime_error("broken on purpose"); };
  if (const char* text = std::getenv("VZ_PROBE_WAIT_MS"))
    options.copy_wait = std::chrono::milliseconds(std::atoi(text));
  if (const char* shell = std::getenv("VZ_PROBE_RELAUNCH_SHELL")) options.relaunch_shell = shell;
  options.build_shell = headless_shell_build(std::make_shared<HeadlessShell>(stderr, stderr));
  // A backend without devices, and no stills request.
  SetupHook setup = app_setup([](SetupEnv& env) {
    env.make_backend = [](const BackendInputs&) -> std::shared_ptr<Backend> {
      return std::make_shared<StandinBackend>();
    };
    env.services.delayed_call = nullptr;
    env.camera_extension = vz::app::system_camera_extension(vz::app::CameraPlace{});  // no camera: no systemctl
  });
  options.setup = [setup, exit_now, relaunch_now, crash](Application& application) -> std::expected<void, std::string> {
    if (auto done = setup(application); !done) return done;
    std::string line = "probe running " + std::to_string(getpid()) + " with";
    for (const std::string& arg : application.args) line += " [" + arg + "]";
    vz::core::log_line(vz::core::kAppLog, line);
    if (exit_now) application.shell->exit(0);
    if (relaunch_now && first_relaunch()) application.shell->queue().post([&application] { relaunch(application); });
    if (crash) {
      vz::core::start_detached_thread("vz-crash-probe", [] { *nowhere = 1; });
    }
    return {};
  };
  options.window_events = app_window_event;
  options.exit_trace = [](std::string_view step) {
    vz::core::log_line(vz::core::kAppLog, "exit: " + std::string(step));
  };
  run(argc, argv, std::move(options));
}
