#pragma once
// When each captured buffer's first sample was heard, on a timeline that follows the sample count.
// The estimate a stream gives (the graph cycle's start less the device's delay, or when the graph
// gives no time, when the buffer was handed over) moves by up to a buffer from one cycle to the
// next as the cycle wakes late or buffers queue up, while the audio itself goes on without a break.
// So a buffer that goes on from the last is placed where the last one ended, pulled a little toward
// the estimate. A device's clock isn't the host's (by a little for a sound card, by a fifth for a
// loopback fed from a file here), so a frame's length on the host clock is learnt the same way: a
// second-order loop, which keeps to the host clock without a standing offset. Where the graph's
// clock shows samples were lost, or the estimate is far off, the timeline starts again there.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vz::audio {

class CaptureTimeline {
 public:
  // The share of the estimate's difference from the timeline taken per buffer, and for the length
  // of a frame (a critically damped loop).
  static constexpr double kFollow = 1.0 / 16;
  static constexpr double kFollowRate = kFollow * kFollow / 2;
  // Estimates this far from the timeline start it again, when the graph's clock can't tell.
  static constexpr double kFarOffNs = 250e6;

  // The start of a buffer of `frames` at `rate`, given the graph's estimate of it and, when the
  // graph tells it, its clock's position at the buffer in seconds (which advances by the frames
  // the graph moved on, lost ones included).
  uint64_t place(double estimate_ns, std::optional<double> graph_s, std::size_t frames, double rate);

 private:
  bool placed_ = false;
  double next_ns_ = 0;   // where the last buffer ended
  double frame_ns_ = 0;  // a frame's length on the host clock, as learnt
  double rate_ = 0;
  std::optional<double> next_graph_s_;
};

}  // namespace vz::audio
