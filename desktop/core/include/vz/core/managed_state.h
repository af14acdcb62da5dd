#pragma once
// The shell's managed-state registry: one shared object per type, registered once during setup
// and looked up by type from anywhere (commands, the tray, window events).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace vz::core {

class ManagedState {
 public:
  // Keeps `object` as the one T. When a T is registered already, the existing object stays and
  // `object` is dropped; answers whether `object` was kept.
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    return objects_.try_emplace(std::type_index(typeid(T)), std::move(object)).second;
  }

  // The registered T, or null.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    auto found = objects_.find(std::type_index(typeid(T)));
    if (found == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

  // The registered T. A lookup before registration is a programming error: the process stops.
  template <class T>
  std::shared_ptr<T> state() const {
    auto object = try_state<T>();
    if (!object) not_managed();
    return object;
  }

 private:
  [[noreturn]] static void not_managed() {
    std::fputs("state() called before manage()\n", stderr);
    std::abort();
  }

  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace vz::core
