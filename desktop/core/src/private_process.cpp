#include "vz/core/private_process.h"

#include <sys/prctl.h>

#include <mutex>

namespace vz::core {
namespace {

std::mutex window_mutex;
bool made_private = false;  // guarded by window_mutex
int open_windows = 0;       // guarded by window_mutex

}  // namespace

bool keep_process_private() {
  std::lock_guard lock(window_mutex);
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return false;
  made_private = true;
  return true;
}

void open_peer_check_window() {
  std::lock_guard lock(window_mutex);
  if (made_private && open_windows++ == 0) (void)prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

void close_peer_check_window() {
  std::lock_guard lock(window_mutex);
  if (made_private && --open_windows == 0) (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

PeerCheckWindow::PeerCheckWindow() { open_peer_check_window(); }
PeerCheckWindow::~PeerCheckWindow() { close_peer_check_window(); }

}  // namespace vz::core
