#pragma once
// A fixed set of worker threads for the CPU renderer. run() hands out the indices 0..count-1 of one
// job to the workers and to the calling thread, one at a time, and returns as soon as every piece
// is done: a worker the system has not yet woken (the machine may be busy with a call program)
// never holds the caller up, it only finds nothing left to take. One caller at a time; the threads
// live as long as the pool and sleep between jobs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vz::graph::cpu {

// Threads a renderer uses by default, the caller's included: half the cores less one, at least one,
// so the call program beside it keeps the rest.
unsigned default_thread_count();

class WorkerPool {
 public:
  // threads counts the caller: threads - 1 workers are started (none for 0 or 1).
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned threads() const { return unsigned(workers_.size()) + 1; }

  // Calls piece(i) for every i in [0, count), on the workers and this thread. Each thread that ran
  // some of the pieces then calls finish (when given) once, before run returns.
  void run(uint32_t count, const std::function<void(uint32_t)>& piece, const std::function<void()>& finish = {});

 private:
  // One run's pieces; a worker that comes late keeps it alive and finds every piece taken.
  struct Job {
    const std::function<void(uint32_t)>* piece = nullptr;
    const std::function<void()>* finish = nullptr;
    uint32_t count = 0;
    std::atomic<uint32_t> next{0};
    std::atomic<uint32_t> done{0};
  };

  void work();
  void take_pieces(Job& job);

  std::vector<std::jthread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::shared_ptr<Job> job_;
  uint64_t generation_ = 0;
  bool stop_ = false;
};

}  // namespace vz::graph::cpu
