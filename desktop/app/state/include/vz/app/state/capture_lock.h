#pragma once
// The guided recording's capture lock: held by the capture and eye-take commands while they change
// the recording, and by the call tick around the end of a capture session. Always taken before
// the App lock, never while holding it.
#include <mutex>

namespace vz::app {

std::mutex& capture_lock();

}  // namespace vz::app
