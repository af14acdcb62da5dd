#pragma once
// The parts of the program's start and end that need no app state: the signal mask, the context
// built on a large stack, the log file, the SIGTERM watcher and the event loop.
#include <atomic>
#include <functional>
#include <optional>
#include <string_view>

#include "vz/shell/app_context.h"
#include "vz/shell/glib_main_queue.h"

typedef struct _GMainLoop GMainLoop;

namespace vz::shell {

// Blocks SIGTERM in the calling thread; threads started afterwards inherit the mask, so only the
// SIGTERM watcher ever takes the signal. Call before any other thread exists.
void block_sigterm();

// Runs `builder` on a thread with an 8 MiB stack and waits for it. When the thread can't be made
// the process stops with "unable to create thread with 8MiB stack"; when the builder throws, a
// line goes to standard error and the process exits with status 101.
AppContext build_context(const std::function<AppContext()>& builder);

// Sends standard error to the log file when it is not a terminal and a log folder can be found;
// any failure leaves standard error where it was.
void start_log(std::string_view version);

// Thread body: waits for SIGTERM (blocked everywhere, so it stays pending until taken here), then
// writes why: "Vesmor: asked to quit (a newer copy is starting)" when another copy of the program
// sent it, else "Vesmor: asked to quit by {name} (process {pid})", and calls `request_exit` with 0.
// Returns when the wait fails.
void sigterm_watcher(const std::function<void(int)>& request_exit);

// The main thread's event loop on the default context.
class EventLoop {
 public:
  explicit EventLoop(GlibMainQueue& queue);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Asks the loop to end with `code`; any thread. The first request's code counts.
  void request_exit(int code);
  // Runs until an exit is requested and answers its code. Main thread.
  int run();

 private:
  GlibMainQueue& queue_;
  GMainLoop* loop_;
  std::atomic<bool> exiting_{false};
  int code_ = 0;
};

}  // namespace vz::shell
