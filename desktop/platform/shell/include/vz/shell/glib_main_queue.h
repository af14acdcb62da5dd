#pragma once
// The main-thread queue of the GTK program: one FIFO of closures, drained on the thread that runs
// the GLib main context by one GSource. post() works from any thread and never blocks, so a
// thread holding the App lock can queue the `state` event and then the command's answer, and the
// page sees them in that order.
#include <deque>
#include <mutex>
#include <thread>

#include <glib.h>

#include "vz/core/main_queue.h"

namespace vz::shell {

class GlibMainQueue final : public vz::core::MainQueue {
 public:
  // Attaches the queue's source to `context` (null: the default context, the one GTK runs).
  // The thread that constructs the queue counts as the main thread.
  explicit GlibMainQueue(GMainContext* context = nullptr);
  // Detaches the source; tasks still waiting are dropped unrun. Main thread only.
  ~GlibMainQueue() override;
  GlibMainQueue(const GlibMainQueue&) = delete;
  GlibMainQueue& operator=(const GlibMainQueue&) = delete;

  void post(Task task) override;

  // True on the thread that constructed the queue.
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // The queue of the process's GTK main thread, once one was made with make_process_queue();
  // null before. Code that touches GTK asserts it runs there.
  static GlibMainQueue* process_queue();
  static bool on_process_main_thread();

 private:
  struct Source;
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
  void drain();

  std::thread::id main_thread_;
  GSource* source_ = nullptr;
  std::mutex mutex_;
  std::deque<Task> queue_;
};

// Makes the process-wide queue on the default context (call once, on the GTK main thread).
GlibMainQueue& make_process_queue();

}  // namespace vz::shell
