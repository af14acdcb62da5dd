#pragma once
// The store of the app's JSON files and the thread that writes them.
//
// Callers hand over the complete text of a file (queue); the writer thread writes everything that
// waits once a full quiet period has passed without any new request, so a burst of changes costs
// one write per file. Each new request restarts the quiet period for all waiting files, with no
// upper bound. flush() writes at once on the caller's thread (the exit paths use it).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vz::app {

// The time source of the writer's quiet period, replaceable in tests.
class StoreClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~StoreClock() = default;
  virtual TimePoint now() = 0;
  // Sleeps on `wake` (with `lock` held by the caller) until notified, woken spuriously or
  // `deadline` passed. Called only by the thread that waits (the writer, the account refresher).
  virtual void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint deadline) = 0;
};

// The steady clock (CLOCK_MONOTONIC) with a plain condition-variable wait. The account refresher
// measures its waits on the same kind of clock.
std::shared_ptr<StoreClock> steady_store_clock();

struct StoreOptions {
  std::chrono::nanoseconds quiet_period = std::chrono::milliseconds(250);
  std::shared_ptr<StoreClock> clock;  // null: the steady clock
  std::function<void()> after_flush;  // called after every flush (tests watch the writer)
};

class Store {
 public:
  // Starts the writer thread. The folder is neither created nor checked here.
  static std::shared_ptr<Store> create(std::filesystem::path folder, StoreOptions options = {});
  ~Store();  // stops the writer; pending texts are dropped (exit paths flush first)
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // Queues `text` as the new content of folder/name, replacing text still waiting for that name.
  // Never waits for the disk.
  void queue(const std::string& name, std::string text);

  // Writes every waiting file now, on this thread. A failed file is logged ("couldn't save
  // {name}: {error}") and dropped; the others are still written. Two flushes never overlap.
  void flush();

  // Wakes the writer so it looks at the clock again (for clocks that move by hand).
  void wake_writer();

 private:
  Store(std::filesystem::path folder, StoreOptions options);
  void run_writer(std::stop_token stop);

  const std::filesystem::path folder_;
  const std::chrono::nanoseconds quiet_period_;
  std::shared_ptr<StoreClock> clock_;
  std::function<void()> after_flush_;

  std::mutex pending_mutex_;
  std::condition_variable wake_;
  std::map<std::string, std::string> pending_;  // file name -> newest text
  StoreClock::TimePoint last_request_{};
  bool stopping_ = false;

  std::mutex write_mutex_;  // held for a whole flush
  std::jthread writer_;
};

}  // namespace vz::app
