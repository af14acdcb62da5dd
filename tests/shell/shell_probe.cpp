// A small program with the shell's start and end but no app: the process tests start it as a
// child to check the log file, the context failure, single instance and the SIGTERM path.
//   --fail-context  the context builder throws
//   --exit-now      ends by itself once started
// VZ_PROBE_WAIT_MS sets how long older copies get to quit (default 10 s).
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "vz/core/log.h"
#include "vz/core/thread.h"
#include "vz/shell/single_instance.h"
#include "vz/shell/startup.h"

using namespace vz::shell;

int main(int argc, char** argv) {
  bool fail_context = false, exit_now = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fail-context") == 0) fail_context = true;
    if (std::strcmp(argv[i], "--exit-now") == 0) exit_now = true;
  }
  block_sigterm();
  AppContext context = build_context([&] {
    if (fail_context) throw std::runtime_error("broken on purpose");
    return build_app_context();
  });
  start_log(context.version);
  std::chrono::milliseconds wait = std::chrono::seconds(10);
  if (const char* text = std::getenv("VZ_PROBE_WAIT_MS")) wait = std::chrono::milliseconds(std::atoi(text));
  StopResult stopped = stop_other_copies(own_instance_lock_file(), wait);
  (void)stopped.lock.release();

  GlibMainQueue queue;
  EventLoop loop(queue);
  vz::core::start_detached_thread("vz-sigterm",
                                  [&loop] { sigterm_watcher([&loop](int code) { loop.request_exit(code); }); });
  vz::core::log_line(vz::core::kAppLog, "probe running");
  if (exit_now) loop.request_exit(0);
  const int code = loop.run();
  // The app's Exit sequence runs here; the probe only marks it.
  vz::core::log_line(vz::core::kAppLog, "exit sequence ran");
  return code;
}
