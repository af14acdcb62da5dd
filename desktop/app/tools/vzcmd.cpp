// vzcmd: drives the app's commands without a display.
//
//   vzcmd [--data DIR] [--cloud BASE_URL] < calls.jsonl
//
// --cloud runs the product backend with its cloud client on that service (a stub in tests).
// Each input line is {"cmd": name, "args": {...}}. Each `state` event prints
// {"event":"state","payload":...}; each answer prints {"cmd":...,"ok":...} or {"cmd":...,"err":...}.
// At the end of input (or after quit_app) it waits for the answers still due, writes the queued
// files and exits 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "vz/app/shell/headless_shell.h"

int main(int argc, char** argv) {
  std::string data;
  std::string cloud;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) {
      data = argv[++i];
    } else if (std::strcmp(argv[i], "--cloud") == 0 && i + 1 < argc) {
      cloud = argv[++i];
    } else {
      std::fprintf(stderr, "usage: vzcmd [--data DIR] [--cloud BASE_URL] < calls.jsonl\n");
      return 2;
    }
  }
  if (data.empty()) {
    char folder[] = "/tmp/vzcmd-XXXXXX";
    if (!mkdtemp(folder)) {
      std::perror("vzcmd: mkdtemp");
      return 1;
    }
    data = folder;
    std::fprintf(stderr, "vzcmd: data in %s\n", folder);
  }
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  if (ec) {
    std::fprintf(stderr, "vzcmd: can't make %s: %s\n", data.c_str(), ec.message().c_str());
    return 1;
  }
  vz::app::HeadlessShell shell;
  const int code = vz::app::run_command_lines(data, stdin, shell, cloud);
  // Threads the session started (the account refresher, a sign-out notice) may still be inside
  // a request: end without tearing down what they use.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
