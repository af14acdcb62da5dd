// vesmor-local-service: see --help (service_options.cpp) and local_service.h.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "service_options.h"
#include "vz/core/crash_trace.h"
#include "vz/localservice/local_service.h"

int main(int argc, char** argv) {
  if (auto last_crash = vz::core::start_crash_trace("vesmor-local-service: ", "vesmor-local-service")) {
    std::fprintf(stderr, "vesmor-local-service: %s\n", last_crash->c_str());
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto command = vz::localservice::parse_service_command(args);
  if (!command) {
    std::fprintf(stderr, "vesmor-local-service: %s\n", command.error().c_str());
    return 2;
  }
  if (command->help) {
    std::fputs(vz::localservice::kServiceHelp, stdout);
    return 0;
  }
  // The signals that end it are taken by sigwait below, on this thread only.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto service = vz::localservice::LocalService::start(command->options);
  if (!service) {
    std::fprintf(stderr, "vesmor-local-service: %s\n", service.error().c_str());
    return 1;
  }
  std::printf("listening on %s\n", (*service)->api_origin().c_str());
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&ending, &signal_number);
  (*service)->stop();
  return 0;
}
