#pragma once
// The one process-wide lock of the capture, eye-take and end-of-call work, so two of them never
// run at once. Always taken before the App lock, never inside it.
#include <mutex>

namespace vz::app {

std::mutex& capture_lock();

}  // namespace vz::app
