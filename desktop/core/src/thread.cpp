#include "vz/core/thread.h"

#include <pthread.h>

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include "vz/core/log.h"

namespace vz::core {
namespace {

std::string checked_name(std::string name) {
  assert(name.size() <= kMaxThreadNameBytes && "thread names have at most 15 bytes");
  if (name.size() > kMaxThreadNameBytes) name.resize(kMaxThreadNameBytes);
  return name;
}

// Runs in the new thread: names it, runs the body, logs what escapes.
template <class Body, class... Args>
void run_named(const std::string& name, Body& body, Args&&... args) noexcept {
  pthread_setname_np(pthread_self(), name.c_str());
  try {
    body(std::forward<Args>(args)...);
  } catch (...) {
    try {
      log_line(kAppLog, "thread " + name + " stopped: " + describe_exception(std::current_exception()));
    } catch (...) {
      // Out of memory while describing it: nothing more to do.
    }
  }
}

struct ThreadStart {
  std::string name;  // empty: unnamed
  std::move_only_function<void(std::stop_token)> body;
  std::stop_token stop;
};

void* thread_entry(void* arg) noexcept {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  if (start->name.empty()) {
    start->body(std::move(start->stop));  // a throw ends the program, as with std::thread
  } else {
    run_named(start->name, start->body, std::move(start->stop));
  }
  return nullptr;
}

std::size_t usable_stack_bytes(std::size_t wanted) {
  const long page_answer = sysconf(_SC_PAGESIZE);
  const std::size_t page = page_answer > 0 ? static_cast<std::size_t>(page_answer) : 4096;
  const long minimum_answer = sysconf(_SC_THREAD_STACK_MIN);
  const std::size_t minimum = minimum_answer > 0 ? static_cast<std::size_t>(minimum_answer) : 16384;
  std::size_t bytes = std::max(wanted, minimum);
  if (bytes > std::numeric_limits<std::size_t>::max() - page) return bytes;
  return (bytes + page - 1) / page * page;
}

}  // namespace

Thread start_thread_with_stack(std::string name, std::size_t stack_bytes,
                               std::move_only_function<void(std::stop_token)> body) {
  Thread thread;
  thread.stop_ = std::stop_source();
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(body), thread.stop_.get_token()});
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_attr_init");
  error = pthread_attr_setstacksize(&attr, usable_stack_bytes(stack_bytes));
  if (error == 0) error = pthread_create(&thread.handle_, &attr, thread_entry, start.get());
  pthread_attr_destroy(&attr);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
  start.release();  // the thread owns it now
  thread.started_ = true;
  return thread;
}

Thread::Thread(Thread&& other) noexcept
    : stop_(std::exchange(other.stop_, std::stop_source(std::nostopstate))),
      handle_(other.handle_),
      started_(std::exchange(other.started_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (started_) {
      request_stop();
      pthread_join(handle_, nullptr);
    }
    stop_ = std::exchange(other.stop_, std::stop_source(std::nostopstate));
    handle_ = other.handle_;
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

Thread::~Thread() {
  if (started_) {
    request_stop();
    pthread_join(handle_, nullptr);
  }
}

void Thread::join() {
  if (!started_) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "join");
  if (pthread_equal(handle_, pthread_self())) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur), "join");
  }
  const int error = pthread_join(handle_, nullptr);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_join");
  started_ = false;
}

void Thread::detach() {
  if (!started_) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "detach");
  const int error = pthread_detach(handle_);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_detach");
  started_ = false;
}

Thread start_named_thread(std::string name, std::size_t stack_bytes,
                          std::move_only_function<void(std::stop_token)> body) {
  return start_thread_with_stack(checked_name(std::move(name)), stack_bytes, std::move(body));
}

Thread start_thread(std::size_t stack_bytes, std::move_only_function<void(std::stop_token)> body) {
  return start_thread_with_stack({}, stack_bytes, std::move(body));
}

std::jthread start_named_thread(std::string name, std::move_only_function<void(std::stop_token)> body) {
  return std::jthread([name = checked_name(std::move(name)), body = std::move(body)](std::stop_token stop) mutable {
    run_named(name, body, std::move(stop));
  });
}

void start_detached_thread(std::string name, std::move_only_function<void()> body) {
  std::thread([name = checked_name(std::move(name)), body = std::move(body)]() mutable {
    run_named(name, body);
  }).detach();
}

}  // namespace vz::core
