#include "vz/audio/capture_timeline.h"

#include <algorithm>
#include <cmath>

namespace vz::audio {

uint64_t CaptureTimeline::place(double estimate_ns, std::optional<double> graph_s, std::size_t frames, double rate) {
  const double length_s = rate > 0 ? static_cast<double>(frames) / rate : 0.0;
  bool goes_on = placed_;
  if (goes_on && graph_s && next_graph_s_) {
    // The graph's clock moved on by more (or less) than the last buffer: samples were lost.
    goes_on = std::abs(*graph_s - *next_graph_s_) <= std::max(length_s / 2, 0.001);
  } else if (goes_on) {
    goes_on = std::abs(estimate_ns - next_ns_) <= kFarOffNs;
  }
  const double start_ns = goes_on ? next_ns_ + (estimate_ns - next_ns_) * kFollow : estimate_ns;
  placed_ = true;
  next_ns_ = start_ns + length_s * 1e9;
  next_graph_s_ = graph_s ? std::optional(*graph_s + length_s) : std::nullopt;
  return start_ns > 0 ? static_cast<uint64_t>(std::llround(start_ns)) : 0;
}

}  // namespace vz::audio
