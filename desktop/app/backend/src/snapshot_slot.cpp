#include "vz/backend/snapshot_slot.h"

namespace vz::backend {

std::optional<SnapshotFrame> request_snapshot(SnapshotSlot& slot, std::chrono::nanoseconds timeout) {
  // steady_clock waits run on CLOCK_MONOTONIC.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(slot.mutex);
  const uint64_t wanted = slot.deliveries + 1;  // a frame that comes after this request
  ++slot.waiting;
  slot.requested.store(true);
  const bool served = slot.delivered.wait_until(lock, deadline, [&] { return slot.deliveries >= wanted; });
  std::optional<SnapshotFrame> answer;
  if (--slot.waiting == 0) {
    slot.requested.store(false);
    if (served) answer = std::move(slot.frame);
    slot.frame.reset();
  } else if (served) {
    answer = slot.frame;  // the others still waiting share it
  }
  return answer;
}

void offer_snapshot(SnapshotSlot& slot, const engine::FrameView& frame) {
  if (!slot.requested.exchange(false)) return;
  SnapshotFrame copy{std::vector<uint8_t>(frame.pixels.begin(), frame.pixels.end()), frame.width, frame.height, 4};
  {
    std::lock_guard lock(slot.mutex);
    if (slot.waiting == 0) return;  // the callers gave up meanwhile
    slot.frame = std::move(copy);
    ++slot.deliveries;
  }
  slot.delivered.notify_all();
}

}  // namespace vz::backend
