#pragma once
// The newest captured frames of one engine run, shared by reference with every stage, and the
// small records that travel with them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>

#include "vz/core/poison_lock.h"
#include "vz/engine/frame.h"

namespace vz::engine {

// CLOCK_MONOTONIC, like every host time of the engine.
using Instant = std::chrono::steady_clock::time_point;

// A frame as a source delivered it.
struct CapturedFrame {
  Frame frame;
  Instant captured{};       // when the source had the whole picture
  uint64_t number = 0;      // increasing within an engine run
  double latency_ms = 0.0;  // the camera's own delay; 0 for video files
};

// A captured frame whose pixels are shared: readers clone the reference, never the pixels.
struct RingEntry {
  Instant captured{};
  std::shared_ptr<const Frame> frame;
  uint64_t number = 0;
  double latency_ms = 0.0;
};

// The newest eight frames of the run. Readers never wait on it: a frame that left the ring is
// simply not found.
class FrameRing {
 public:
  static constexpr std::size_t kCapacity = 8;

  // Appends the entry and drops the oldest while more than eight are held.
  void push(RingEntry entry);
  // A copy of the entry with this number (frame reference cloned), or none once it left.
  std::optional<RingEntry> find(uint64_t number);

 private:
  core::Poisonable<std::deque<RingEntry>> entries_;
};

// The input size of the student models in use, shared by the face-track thread (which places
// the look window with it) and the hair stage loop (which rewrites it when the models change).
struct StudentSizeValue {
  bool active = false;
  uint64_t height = 736;
  uint64_t width = 576;
};
using StudentSize = core::Poisonable<StudentSizeValue>;

// What the engine's per-frame hooks see. The pixels are borrowed for the call only.
struct FrameView {
  std::span<const uint8_t> pixels;  // RGBA, tightly packed
  double t_ms = 0.0;                // milliseconds from the engine's start to the frame's time
  uint32_t width = 0;
  uint32_t height = 0;
};

// Milliseconds from `from` to `to`, 0 when `to` is earlier.
double ms_between(Instant from, Instant to);

}  // namespace vz::engine
