#include "vz/audio/capture_timeline.h"

#include <algorithm>
#include <cmath>

namespace vz::audio {

uint64_t CaptureTimeline::place(double estimate_ns, std::optional<double> graph_s, std::size_t frames, double rate) {
  const double length_s = rate > 0 ? static_cast<double>(frames) / rate : 0.0;
  if (rate != rate_) {
    rate_ = rate;
    frame_ns_ = rate > 0 ? 1e9 / rate : 0.0;
  }
  bool goes_on = placed_;
  if (goes_on && graph_s && next_graph_s_) {
    // The graph's clock moved on by more (or less) than the last buffer: samples were lost.
    goes_on = std::abs(*graph_s - *next_graph_s_) <= std::max(length_s / 2, 0.001);
  } else if (goes_on) {
    goes_on = std::abs(estimate_ns - next_ns_) <= kFarOffNs;
  }
  double start_ns = estimate_ns;
  if (goes_on) {
    const double error_ns = estimate_ns - next_ns_;
    start_ns = next_ns_ + error_ns * kFollow;
    if (frames > 0 && rate > 0) {
      const double nominal = 1e9 / rate;
      frame_ns_ =
          std::clamp(frame_ns_ + error_ns * kFollowRate / static_cast<double>(frames), nominal / 2, nominal * 2);
    }
  }
  placed_ = true;
  next_ns_ = start_ns + static_cast<double>(frames) * frame_ns_;
  next_graph_s_ = graph_s ? std::optional(*graph_s + length_s) : std::nullopt;
  return start_ns > 0 ? static_cast<uint64_t>(std::llround(start_ns)) : 0;
}

}  // namespace vz::audio
