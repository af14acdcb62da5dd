#include "vz/shell/glib_main_queue.h"

#include <cassert>
#include <memory>
#include <utility>

#include "vz/core/log.h"

namespace vz::shell {
namespace {

std::unique_ptr<GlibMainQueue> g_process_queue;

}  // namespace

struct GlibMainQueue::Source {
  GSource base;
  GlibMainQueue* queue;
};

GlibMainQueue::GlibMainQueue(GMainContext* context) : main_thread_(std::this_thread::get_id()) {
  static GSourceFuncs funcs = {nullptr, nullptr, &GlibMainQueue::dispatch, nullptr, nullptr, nullptr};
  source_ = g_source_new(&funcs, sizeof(Source));
  reinterpret_cast<Source*>(source_)->queue = this;
  g_source_set_name(source_, "vz-main-queue");
  // Below the default priority of input and redraws would starve the page under a stream of
  // state events; at the default priority they interleave fairly.
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_ready_time(source_, -1);
  g_source_attach(source_, context);
}

GlibMainQueue::~GlibMainQueue() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

void GlibMainQueue::post(Task task) {
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    was_empty = queue_.empty();
    queue_.push_back(std::move(task));
  }
  // Wakes the context when it sleeps in another thread; safe from any thread.
  if (was_empty) g_source_set_ready_time(source_, 0);
}

gboolean GlibMainQueue::dispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<Source*>(source)->queue->drain();
  return G_SOURCE_CONTINUE;
}

void GlibMainQueue::drain() {
  // Runs what was waiting when the source fired; tasks posted meanwhile wait for the next
  // dispatch, so input and drawing get their turn in between.
  std::size_t count;
  {
    std::lock_guard lock(mutex_);
    g_source_set_ready_time(source_, -1);
    count = queue_.size();
  }
  for (std::size_t i = 0; i < count; ++i) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      vz::core::log_line(vz::core::kAppLog,
                         "main-thread task failed: " + vz::core::describe_exception(std::current_exception()));
    }
  }
  std::lock_guard lock(mutex_);
  if (!queue_.empty()) g_source_set_ready_time(source_, 0);
}

GlibMainQueue* GlibMainQueue::process_queue() { return g_process_queue.get(); }

bool GlibMainQueue::on_process_main_thread() { return g_process_queue && g_process_queue->on_main_thread(); }

GlibMainQueue& make_process_queue() {
  assert(!g_process_queue && "the process queue is made once");
  g_process_queue = std::make_unique<GlibMainQueue>();
  return *g_process_queue;
}

}  // namespace vz::shell
