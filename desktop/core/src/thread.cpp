#include "vz/core/thread.h"

#include <pthread.h>

#include <cassert>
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

}  // namespace

std::jthread start_named_thread(std::string name,
                                std::move_only_function<void(std::stop_token)> body) {
  return std::jthread([name = checked_name(std::move(name)), body = std::move(body)](
                          std::stop_token stop) mutable { run_named(name, body, std::move(stop)); });
}

void start_detached_thread(std::string name, std::move_only_function<void()> body) {
  std::thread([name = checked_name(std::move(name)), body = std::move(body)]() mutable {
    run_named(name, body);
  }).detach();
}

}  // namespace vz::core
