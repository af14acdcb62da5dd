#pragma once
// The virtual camera's feeder: on the thread "vcam" it finds the sink stream of "Vesmor Camera"
// (again whenever the camera starts anew), takes each processed frame from the engine's slot,
// holds it back by the video delay, brings it to the sink's BGRA 1920 x 1080 and enqueues it; it
// also answers the engine's question whether a call program reads the camera.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vz/engine/frame.h"
#include "vz/engine/neighbours.h"
#include "vz/engine/timings.h"

namespace vz::vcam {
class Connection;
}

namespace vz::engine {

inline constexpr uint64_t kSinkWidth = 1920;
inline constexpr uint64_t kSinkHeight = 1080;
// About 2 s of frames at 30 per second, matching the longest video delay.
inline constexpr std::size_t kDelayQueueCapacity = 60;
inline constexpr uint64_t kMaxVideoDelayUs = 2'000'000;

// The device named one of `names` (ASCII case ignored) and its sink stream, asked over
// `connection`. Errors: "{name} is not installed", "{name}: no sink stream (streams [a, b])".
std::expected<VcamIds, std::string> find_vcam_sink(vcam::Connection& connection, const std::vector<std::string>& names);

// Where the feeder finds the camera: its socket in the runtime folder unless given.
struct VcamPlace {
  std::optional<std::filesystem::path> socket;
};

// The same over a connection of its own; no camera socket counts as not installed.
std::expected<VcamIds, std::string> find_vcam_sink(const VcamPlace& place, const std::vector<std::string>& names);

// The picture the sink gets from `frame`: narrowed to the width limit (0: none) by the box filter,
// which also brings it to 16:9, then stretched bilinearly to 1920 x 1080. A frame that needs
// neither comes back as it is.
std::shared_ptr<const Frame> sink_picture(const std::shared_ptr<const Frame>& frame, uint64_t width_limit);

// Writes the frame's pixels as BGRA words 0xFF000000 | R << 16 | G << 8 | B into `rows` rows of
// `stride` bytes holding `width` pixels each; rows in parallel.
void write_bgra_rows(const Frame& frame, uint8_t* out, uint64_t width, uint64_t rows, uint64_t stride);

// A frame held back by the video delay.
struct DelayedFrame {
  Instant captured;
  std::shared_ptr<const Frame> frame;
  Instant due;
  uint64_t applied_us = 0;
};

// At most kDelayQueueCapacity frames waiting to be shown; the oldest go first when it overflows.
class DelayQueue {
 public:
  void push(DelayedFrame entry);
  // Takes out every entry due at `now` (due not after it) and answers the newest of them; the
  // older ones are dropped unshown.
  std::optional<DelayedFrame> take_due(Instant now);
  std::optional<Instant> oldest_due() const;
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  std::deque<DelayedFrame> entries_;
};

// The body of the thread "vcam": reports its start through `started` once it has asked for the
// sink the first time, then feeds the sink until the slot's stop. While it has no sink (no camera
// yet, or the camera went away) it drops the frames and asks `vcam` for the sink again every
// `retry` (a camera that refused it, every ten times that: the camera logs each refusal); a sink
// that fails as gone is let go the same way. The engine run is never restarted for it.
// `slot->connected` says whether it has the sink.
void vcam_thread(const VcamNeighbour& vcam, std::shared_ptr<VcamSlot> slot, VcamStarted started,
                 std::shared_ptr<std::atomic<uint64_t>> width_limit, std::shared_ptr<std::atomic<uint64_t>> video_delay,
                 std::shared_ptr<VcamTimes> times, std::chrono::milliseconds retry);

// Whether some program runs the device: its 'gone' property; false without a camera.
bool vcam_device_in_use(const VcamPlace& place, const std::vector<std::string>& names);

// The engine's virtual-camera neighbour over the camera at `place`. Its sink's start errors:
// "CVPixelBufferPoolCreate: {status}" (the shared buffers), "CMIOStreamCopyBufferQueue: {status}"
// (their registration with the sink), "CMIODeviceStartStream: {status}" (the sink refused to
// start, as for a feeder the camera does not allow).
VcamNeighbour vcam_neighbour(VcamPlace place = {});

}  // namespace vz::engine
