#pragma once
// One thread that runs queued tasks one at a time, in the order they came.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vz::camext {

class SerialQueue {
 public:
  // The thread is named from `label` (the first 15 bytes).
  explicit SerialQueue(const std::string& label);
  // Runs what is queued, then ends the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> task);
  // Waits until every task queued before the call has run. Not from the queue's own thread.
  void drain();
  bool on_queue() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool closing_ = false;
  std::jthread thread_;
};

}  // namespace vz::camext
