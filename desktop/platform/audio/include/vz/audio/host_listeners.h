#pragma once
// The listeners an audio host calls on its changes, for the hosts' add_listener/remove_listener.
#include <cstdint>
#include <map>
#include <mutex>

#include "vz/audio/audio_host.h"

namespace vz::audio {

class HostListeners {
 public:
  uint64_t add(HostListener listener) {
    std::lock_guard lock(mutex_);
    listeners_.emplace(next_, std::move(listener));
    return next_++;
  }

  void remove(uint64_t id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  }

  // Calls every listener in the order they were added. The lock is held while they run, so a
  // removed listener is never called afterwards.
  void notify(HostChange change, DeviceId device) {
    std::lock_guard lock(mutex_);
    for (auto& [id, listener] : listeners_) listener(change, device);
  }

 private:
  std::mutex mutex_;
  std::map<uint64_t, HostListener> listeners_;
  uint64_t next_ = 1;
};

}  // namespace vz::audio
