#include "vz/test/print_stacks.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "vz/core/process.h"

namespace vz::test {

void print_stacks(pid_t pid, std::string_view who) {
  std::fflush(stdout);
  std::fflush(stderr);
  const std::string name(who);
  auto gdb = core::Child::spawn({"gdb", "-batch", "-nx", "-p", std::to_string(pid), "-ex", "thread apply all bt"});
  if (!gdb) {
    std::fprintf(stderr, "%s: gdb didn't run: %s\n", name.c_str(), gdb.error().detail.c_str());
    return;
  }
  if (auto ended = gdb->wait_for(std::chrono::seconds(120)); !ended || !*ended) {
    std::fprintf(stderr, "%s: gdb didn't finish in 120 s\n", name.c_str());
    (void)gdb->kill_and_wait(SIGKILL);
  }
  std::fflush(stdout);
}

}  // namespace vz::test
