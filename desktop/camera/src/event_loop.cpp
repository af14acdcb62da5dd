#include "vz/camera/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vz::camera {

std::expected<std::unique_ptr<EventLoop>, std::string> EventLoop::create() {
  core::UniqueFd epoll_fd(epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_fd) return std::unexpected(std::string("epoll_create1: ") + std::strerror(errno));
  core::UniqueFd wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  const int wake = wake_fd.get();
  std::unique_ptr<EventLoop> loop(new EventLoop(std::move(epoll_fd), std::move(wake_fd)));
  EventLoop* self = loop.get();
  loop->add(wake, EPOLLIN, [self](std::uint32_t) {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = read(self->wake_fd_.get(), &count, sizeof(count));
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(self->posted_lock_);
      tasks.swap(self->posted_);
    }
    for (auto& task : tasks) {
      if (task) {
        task();
      } else {
        self->quit_ = true;  // quit() posts an empty task
      }
    }
  });
  return loop;
}

// The wake descriptor closes before the epoll one (members go in reverse order).
EventLoop::~EventLoop() = default;

bool EventLoop::add(int fd, std::uint32_t events, Handler handler) {
  const std::uint32_t generation = next_generation_++;
  epoll_event event{};
  event.events = events;
  event.data.u64 = static_cast<std::uint64_t>(generation) << 32 | static_cast<std::uint32_t>(fd);
  if (epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, fd, &event) != 0) return false;
  entries_[fd] = Entry{generation, std::make_shared<Handler>(std::move(handler))};
  return true;
}

bool EventLoop::modify(int fd, std::uint32_t events) {
  auto found = entries_.find(fd);
  if (found == entries_.end()) return false;
  epoll_event event{};
  event.events = events;
  event.data.u64 = static_cast<std::uint64_t>(found->second.generation) << 32 | static_cast<std::uint32_t>(fd);
  return epoll_ctl(epoll_fd_.get(), EPOLL_CTL_MOD, fd, &event) == 0;
}

void EventLoop::remove(int fd) {
  if (entries_.erase(fd) == 0) return;
  epoll_ctl(epoll_fd_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::defer(std::function<void()> task) { deferred_.push_back(std::move(task)); }

void EventLoop::run() {
  epoll_event events[32];
  while (!quit_) {
    const int n = epoll_wait(epoll_fd_.get(), events, 32, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < n; ++i) {
      const int fd = static_cast<int>(events[i].data.u64 & 0xFFFFFFFFu);
      const auto generation = static_cast<std::uint32_t>(events[i].data.u64 >> 32);
      auto found = entries_.find(fd);
      // Removed (or replaced by a new fd of the same number) earlier in this round: skip.
      if (found == entries_.end() || found->second.generation != generation) continue;
      std::shared_ptr<Handler> handler = found->second.handler;
      (*handler)(events[i].events);
    }
    while (!deferred_.empty()) {
      std::vector<std::function<void()>> tasks;
      tasks.swap(deferred_);
      for (auto& task : tasks) task();
    }
  }
}

void EventLoop::post(std::function<void()> task) {
  {
    std::lock_guard lock(posted_lock_);
    posted_.push_back(std::move(task));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(wake_fd_.get(), &one, sizeof(one));
}

void EventLoop::quit() { post(nullptr); }

RepeatingTimer::RepeatingTimer(EventLoop& loop, std::uint64_t period_ns, std::function<void()> tick)
    : loop_(loop), period_ns_(period_ns), tick_(std::move(tick)) {
  fd_.reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (fd_) {
    loop_.add(fd_.get(), EPOLLIN, [this](std::uint32_t) {
      std::uint64_t expirations = 0;
      if (read(fd_.get(), &expirations, sizeof(expirations)) != sizeof(expirations)) return;
      if (running_) tick_();
    });
  }
}

RepeatingTimer::~RepeatingTimer() {
  if (fd_) loop_.remove(fd_.get());
}

void RepeatingTimer::set_running(bool running) {
  running_ = running;
  if (!fd_) return;
  itimerspec spec{};
  if (running) {
    spec.it_value.tv_nsec = 1;  // at once
    spec.it_interval.tv_sec = static_cast<time_t>(period_ns_ / 1'000'000'000ull);
    spec.it_interval.tv_nsec = static_cast<long>(period_ns_ % 1'000'000'000ull);
  }
  timerfd_settime(fd_.get(), 0, &spec, nullptr);
}

}  // namespace vz::camera
