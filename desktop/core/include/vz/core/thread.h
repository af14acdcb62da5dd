#pragma once
// Every thread of the program starts here: it gets a name and nothing it throws escapes.
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace vz::core {

// Thread names are cut to what the system keeps (15 bytes).
inline constexpr std::size_t kMaxThreadNameBytes = 15;

// Starts `body` on a new thread named `name` (at most 15 bytes; longer names are an error in
// debug builds and cut otherwise). Whatever the body throws is logged with the thread's name and
// ends the thread. The returned jthread asks the body to stop and joins it when destroyed.
// Like std::jthread, throws std::system_error when the system can't create a thread.
std::jthread start_named_thread(std::string name, std::move_only_function<void(std::stop_token)> body);

// As start_named_thread, for threads nobody joins: the thread ends when `body` returns.
void start_detached_thread(std::string name, std::move_only_function<void()> body);

// The stack the camera engine's threads get.
inline constexpr std::size_t kEngineStackBytes = std::size_t{2} << 20;

// A thread with a stack size of its own, handled like std::jthread: destroying it, or assigning
// another thread to it, asks the body to stop and joins it.
class Thread {
 public:
  Thread() noexcept = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  [[nodiscard]] bool joinable() const noexcept { return started_; }
  // Both throw std::system_error (invalid_argument) on a thread that isn't joinable.
  void join();
  void detach();
  bool request_stop() noexcept { return stop_.request_stop(); }
  [[nodiscard]] std::stop_token get_stop_token() const noexcept { return stop_.get_token(); }
  [[nodiscard]] pthread_t native_handle() const noexcept { return handle_; }

 private:
  friend Thread start_thread_with_stack(std::string name, std::size_t stack_bytes,
                                        std::move_only_function<void(std::stop_token)> body);
  std::stop_source stop_{std::nostopstate};
  pthread_t handle_{};
  bool started_ = false;
};

// As start_named_thread, on a stack of `stack_bytes` (rounded up to what the system accepts).
Thread start_named_thread(std::string name, std::size_t stack_bytes,
                          std::move_only_function<void(std::stop_token)> body);

// A thread without a name of its own (it keeps its starter's), on a stack of `stack_bytes`.
// Like std::thread, a throw that escapes `body` ends the program. Throws std::system_error when
// the system can't create the thread.
Thread start_thread(std::size_t stack_bytes, std::move_only_function<void(std::stop_token)> body);

}  // namespace vz::core
