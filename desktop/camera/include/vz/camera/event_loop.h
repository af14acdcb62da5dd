#pragma once
// The camera's one thread of work: an epoll loop that serves the socket, the timers, PipeWire's
// loop and the signals. Every device field is touched from here only.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vz/core/unique_fd.h"

namespace vz::camera {

class EventLoop {
 public:
  using Handler = std::function<void(std::uint32_t events)>;

  [[nodiscard]] static std::expected<std::unique_ptr<EventLoop>, std::string> create();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Watches fd for `events` (EPOLLIN, EPOLLOUT...). A handler may add and remove fds, its own too.
  bool add(int fd, std::uint32_t events, Handler handler);
  bool modify(int fd, std::uint32_t events);
  void remove(int fd);
  // Runs `task` on the loop thread after the current round of handlers (loop thread only).
  void defer(std::function<void()> task);

  // Runs `task` on the loop thread soon; from any thread.
  void post(std::function<void()> task);

  // Runs until quit().
  void run();
  // From any thread.
  void quit();

 private:
  EventLoop(core::UniqueFd epoll_fd, core::UniqueFd wake_fd)
      : epoll_fd_(std::move(epoll_fd)), wake_fd_(std::move(wake_fd)) {}
  struct Entry {
    std::uint32_t generation;
    std::shared_ptr<Handler> handler;
  };
  core::UniqueFd epoll_fd_;
  core::UniqueFd wake_fd_;
  bool quit_ = false;
  std::uint32_t next_generation_ = 1;
  std::map<int, Entry> entries_;
  std::vector<std::function<void()>> deferred_;
  std::mutex posted_lock_;
  std::vector<std::function<void()>> posted_;
};

// A CLOCK_MONOTONIC timerfd that repeats with a fixed period and first fires at once. Its
// handler runs once per wake-up, however many periods passed.
class RepeatingTimer {
 public:
  RepeatingTimer(EventLoop& loop, std::uint64_t period_ns, std::function<void()> tick);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  void set_running(bool running);
  bool running() const { return running_; }

 private:
  EventLoop& loop_;
  core::UniqueFd fd_;
  std::uint64_t period_ns_;
  std::function<void()> tick_;
  bool running_ = false;
};

}  // namespace vz::camera
