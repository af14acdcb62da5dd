// The desktop notification: notify-send started from an argument list (no shell, so title and
// body reach it as they are), its output discarded, reaped on the blocking pool.
#include "vz/app/state/notify.h"

#include <exception>
#include <string>

#include "vz/core/process.h"
#include "vz/core/runtime.h"

namespace vz::app {

void notify_desktop(const std::string& title, const std::string& body) {
  try {
    vz::core::SpawnOptions options;
    options.stdin_mode = vz::core::Stdio::kInherit;
    options.stdout_mode = vz::core::Stdio::kNull;
    options.stderr_mode = vz::core::Stdio::kNull;
    // "--" ends the options, so a title that begins with "-" is still a title.
    auto child = vz::core::Child::spawn({"notify-send", "--", title, body}, options);
    if (!child) return;  // no notifier here: the user simply gets no notification
    // A Child destroyed while its process runs kills it, so a pool thread keeps it until it ends.
    vz::core::Runtime::shared().spawn_blocking([child = std::move(*child)]() mutable { (void)child.wait(); });
  } catch (...) {
    // A notification never fails its caller.
  }
}

}  // namespace vz::app
