#include "vz/app/state/capture_lock.h"

namespace vz::app {

std::mutex& capture_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace vz::app
