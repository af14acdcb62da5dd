#pragma once
// Every thread of the program starts here: it gets a name and nothing it throws escapes.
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
std::jthread start_named_thread(std::string name,
                                std::move_only_function<void(std::stop_token)> body);

// As start_named_thread, for threads nobody joins: the thread ends when `body` returns.
void start_detached_thread(std::string name, std::move_only_function<void()> body);

}  // namespace vz::core
