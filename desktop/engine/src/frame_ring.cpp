#include "vz/engine/frame_ring.h"

#include <string>

#include "vz/engine/slot.h"

namespace vz::engine {

void FrameRing::push(RingEntry entry) {
  std::deque<RingEntry> dropped;  // freed after the lock is released
  {
    auto guard = entries_.lock();
    if (!guard) fail_fatally(std::string(guard.error().message()));
    (*guard)->push_back(std::move(entry));
    while ((*guard)->size() > kCapacity) {
      dropped.push_back(std::move((*guard)->front()));
      (*guard)->pop_front();
    }
  }
}

std::optional<RingEntry> FrameRing::find(uint64_t number) {
  auto guard = entries_.lock();
  if (!guard) fail_fatally(std::string(guard.error().message()));
  for (const RingEntry& entry : **guard) {
    if (entry.number == number) return entry;
  }
  return std::nullopt;
}

double ms_between(Instant from, Instant to) {
  if (to <= from) return 0.0;
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace vz::engine
