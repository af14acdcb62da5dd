#pragma once
// The asynchronous runtime: a fixed pool of worker threads for short tasks and a separate,
// growing pool for tasks that block (network, files, models), so blocking work never holds up
// the workers.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace vz::core {

struct RuntimeOptions {
  std::size_t workers = 0;                             // 0: one per processor
  std::size_t max_blocking_threads = 512;              // blocking tasks beyond this many wait in a queue
  std::chrono::milliseconds blocking_idle_ms{10'000};  // an idle blocking thread ends after this
};

// Threads are named "vz-worker" and "vz-blocking". Tasks run in posting order within each pool
// (with several threads, one may still finish before an older one). Whatever a task throws is
// logged and the thread carries on.
class Runtime {
 public:
  using Task = std::move_only_function<void()>;

  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, started on first use and never shut down.
  static Runtime& shared();

  // Runs `task` on a worker thread. Tasks here must not block for long.
  void spawn(Task task);

  // Runs `task` on a blocking-pool thread, starting a new one when none is idle.
  void spawn_blocking(Task task);

  // Stops both pools: tasks that have not started are destroyed unrun (so a one-shot sender they
  // hold reports its receiver a dropped sender), running ones finish, every thread is joined.
  // Later spawns destroy their task unrun. Must not be called from a task of this runtime.
  void shutdown();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vz::core
