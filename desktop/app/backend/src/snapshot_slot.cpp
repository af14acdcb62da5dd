#include "vz/backend/snapshot_slot.h"

namespace vz::backend {

std::optional<SnapshotFrame> request_snapshot(SnapshotSlot& slot, std::chrono::nanoseconds timeout) {
  // steady_clock waits run on CLOCK_MONOTONIC.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(slot.mutex);
  slot.frame.reset();
  slot.requested.store(true);
  slot.delivered.wait_until(lock, deadline, [&] { return slot.frame.has_value(); });
  slot.requested.store(false);
  return std::exchange(slot.frame, std::nullopt);
}

void offer_snapshot(SnapshotSlot& slot, const engine::FrameView& frame) {
  if (!slot.requested.exchange(false)) return;
  SnapshotFrame copy{std::vector<uint8_t>(frame.pixels.begin(), frame.pixels.end()), frame.width, frame.height, 4};
  {
    std::lock_guard lock(slot.mutex);
    slot.frame = std::move(copy);
  }
  slot.delivered.notify_all();
}

}  // namespace vz::backend
