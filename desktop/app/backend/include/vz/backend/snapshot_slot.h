#pragma once
// The snapshot slot: a one-picture hand-off from the engine's frame listener to the operations that
// want the next camera picture. The listener stores a frame only while `requested` is set; every
// caller waiting then gets that frame, so callers that ask at the same time (a still and a face
// analysis) are all served.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "vz/engine/frame_ring.h"

namespace vz::backend {

struct SnapshotFrame {
  std::vector<uint8_t> pixels;  // RGBA, rows without padding
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 4;
};

struct SnapshotSlot {
  std::atomic<bool> requested{false};  // some caller waits for a frame
  std::mutex mutex;
  std::condition_variable delivered;  // waits on the monotonic clock
  // Under the mutex: the last frame delivered while callers wait (none once the last leaves),
  // how many frames were delivered so far, and how many callers wait.
  std::optional<SnapshotFrame> frame;
  uint64_t deliveries = 0;
  int waiting = 0;
};

// Asks for the next frame and waits for it at most `timeout`; none when it doesn't come.
std::optional<SnapshotFrame> request_snapshot(SnapshotSlot& slot, std::chrono::nanoseconds timeout);

// The listener's side: serves a pending request with a copy of `frame`, once per request.
void offer_snapshot(SnapshotSlot& slot, const engine::FrameView& frame);

}  // namespace vz::backend
