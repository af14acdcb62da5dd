#include <cstdio>
#include <cstring>

#include "vz/app/shell/gtk_shell.h"
#include "vz/app/shell/run.h"
#include "vz/core/private_from_start.h"
#include "vz/core/version.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Vesmor %s\n", vz::core::kVersion);
      return 0;
    }
  }
  vz::app::RunOptions options;
  options.build_shell = vz::app::build_gtk_shell;
  options.setup = vz::app::app_setup();
  options.window_events = vz::app::app_window_event;
  vz::app::run(argc, argv, std::move(options));
}
