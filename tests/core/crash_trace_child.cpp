// The process the crash trace test lets crash: installs the trace with the marker it is given,
// then crashes the way its first argument names.
//   fault MARKER    writes through a null pointer on a thread named "vz-crash-test"
//   abort MARKER    calls abort() on the main thread
//   wait MARKER     prints "ready" and waits for the test's signal
//   chained MARKER  a handler of its own, installed first, runs after the line: exit 42
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vz/core/crash_trace.h"
#include "vz/core/thread.h"

namespace {

int* volatile nowhere = nullptr;

void fault() { *nowhere = 1; }

void earlier_handler(int) {
  const char text[] = "the earlier handler ran\n";
  (void)!write(STDERR_FILENO, text, sizeof text - 1);
  _exit(42);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const char* how = argv[1];
  if (std::strcmp(how, "chained") == 0) signal(SIGSEGV, earlier_handler);
  vz::core::install_crash_trace("crash-test: ", argv[2]);
  if (std::strcmp(how, "fault") == 0) {
    vz::core::start_named_thread("vz-crash-test", [](std::stop_token) { fault(); }).join();
  } else if (std::strcmp(how, "abort") == 0) {
    std::abort();
  } else if (std::strcmp(how, "wait") == 0) {
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
  } else if (std::strcmp(how, "chained") == 0) {
    fault();
  }
  return 3;
}
