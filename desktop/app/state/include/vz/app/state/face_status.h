#pragma once
// What the app keeps of the camera's per-frame face reports: the engine's statistics (fed by the
// backend's frame sink), the flag the call handling raises during a call, and the count of face
// fades. One per application, shared by reference counting.
#include <atomic>
#include <cstdint>
#include <memory>

#include "vz/engine/timings.h"

namespace vz::app {

struct FrameStats {
  vz::engine::FrameStats frames;
  // Non-zero while a call is going on. Shared on its own so a check closure can keep it.
  std::shared_ptr<std::atomic<std::uint8_t>> in_call = std::make_shared<std::atomic<std::uint8_t>>(0);
  std::atomic<std::uint32_t> lost_fades{0};

  bool call_going_on() const { return in_call->load() != 0; }
};

}  // namespace vz::app
