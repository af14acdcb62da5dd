#include "cpu/worker_pool.h"

#include <algorithm>

#include "vz/core/thread.h"

namespace vz::graph::cpu {

unsigned default_thread_count() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return cores / 2 > 1 ? cores / 2 - 1 : 1;
}

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 1; i < threads; ++i) {
    workers_.push_back(core::start_named_thread("vz-cpu-draw", [this](std::stop_token) { work(); }));
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::jthread& t : workers_) t.join();
}

void WorkerPool::take_pieces(Job& job) {
  uint32_t ran = 0;
  for (uint32_t i = job.next.fetch_add(1); i < job.count; i = job.next.fetch_add(1)) {
    (*job.piece)(i);
    ++ran;
  }
  if (ran == 0) return;
  // The pieces count as done after finish: the caller still waits while it runs.
  if (*job.finish) (*job.finish)();
  if (job.done.fetch_add(ran) + ran == job.count) {
    std::lock_guard lock(mutex_);
    finished_.notify_all();
  }
}

void WorkerPool::run(uint32_t count, const std::function<void(uint32_t)>& piece, const std::function<void()>& finish) {
  if (count == 0) return;
  if (workers_.empty() || count == 1) {
    for (uint32_t i = 0; i < count; ++i) piece(i);
    if (finish) finish();
    return;
  }
  auto job = std::make_shared<Job>();
  job->piece = &piece;
  job->finish = &finish;
  job->count = count;
  {
    std::lock_guard lock(mutex_);
    job_ = job;
    ++generation_;
  }
  wake_.notify_all();
  take_pieces(*job);
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return job->done.load() == count; });
  job_.reset();
}

void WorkerPool::work() {
  uint64_t seen = 0;
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || (job_ && generation_ != seen); });
      if (stop_) return;
      seen = generation_;
      job = job_;
    }
    take_pieces(*job);
  }
}

}  // namespace vz::graph::cpu
