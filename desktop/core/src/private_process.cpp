#include "vz/core/private_process.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vz::core {
namespace {

// The process tracing this one (TracerPid of /proc/self/status): 0 when none, -1 when unknown.
pid_t tracer() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("TracerPid:")) return static_cast<pid_t>(std::stol(line.substr(10)));
  }
  return -1;
}

}  // namespace

bool keep_process_private() {
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return false;
  // From here nobody attaches any more; one that attached before stays, unless it is the program
  // that started this one under it (a debugger).
  const pid_t traced_by = tracer();
  return traced_by <= 0 || traced_by == getppid();
}

bool process_is_kept_private() { return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace vz::core
