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

// The camera's latest face reading, as the call handling and the current-place command read it.
struct FaceReading {
  double ms_since_seen = 0;
  float yaw = 0, pitch = 0, roll = 0, size = 0, centre_x = 0, centre_y = 0;
  float face_brightness = 0;
  float background_brightness = 0;
  bool face_seen = false;
};

}  // namespace vz::app
