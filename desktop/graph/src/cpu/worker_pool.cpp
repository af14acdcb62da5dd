#include "cpu/worker_pool.h"

#include <algorithm>

namespace vz::graph::cpu {

unsigned default_thread_count() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return cores / 2 > 1 ? cores / 2 - 1 : 1;
}

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::take_pieces() {
  for (uint32_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) (*piece_)(i);
}

void WorkerPool::run(uint32_t count, const std::function<void(uint32_t)>& piece) {
  if (count == 0) return;
  if (workers_.empty() || count == 1) {
    for (uint32_t i = 0; i < count; ++i) piece(i);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    piece_ = &piece;
    count_ = count;
    next_.store(0);
    busy_ = unsigned(workers_.size());
    ++generation_;
  }
  wake_.notify_all();
  take_pieces();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return busy_ == 0; });
  piece_ = nullptr;
}

void WorkerPool::work() {
  uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    lock.unlock();
    take_pieces();
    lock.lock();
    if (--busy_ == 0) done_.notify_one();
  }
}

}  // namespace vz::graph::cpu
