#pragma once
// Runs a task on another thread's event loop and waits for its result.
#include <future>
#include <type_traits>

namespace vz::test {

// `loop` is anything with post(std::function<void()>): the task runs there, the caller waits.
template <typename Loop, typename F>
auto run_on(Loop& loop, F task) {
  std::promise<decltype(task())> done;
  loop.post([&] {
    if constexpr (std::is_void_v<decltype(task())>) {
      task();
      done.set_value();
    } else {
      done.set_value(task());
    }
  });
  return done.get_future().get();
}

}  // namespace vz::test
