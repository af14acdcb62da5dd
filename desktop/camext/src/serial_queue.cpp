#include "vz/camext/serial_queue.h"

#include <future>

#include "vz/core/log.h"
#include "vz/core/thread.h"

namespace vz::camext {

SerialQueue::SerialQueue(const std::string& label) {
  // The label cut to what a thread's name keeps.
  thread_ = core::start_named_thread(label.substr(0, core::kMaxThreadNameBytes), [this](std::stop_token) { run(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SerialQueue::post(std::function<void()> task) {
  {
    std::lock_guard guard(lock_);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void SerialQueue::drain() {
  std::promise<void> done;
  auto reached = done.get_future();
  post([&done] { done.set_value(); });
  reached.wait();
}

void SerialQueue::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(lock_);
      changed_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // A task's failure stays inside it: the queue goes on with the next one.
    try {
      task();
    } catch (const std::exception& error) {
      core::log_line("vz_camext: ", error.what());
    } catch (...) {
      core::log_line("vz_camext: ", "a queued task failed");
    }
  }
}

}  // namespace vz::camext
