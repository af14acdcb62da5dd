#include "vz/voices/heard_latency.h"

#include <algorithm>

#include "vz/voices/voice_fx.h"

namespace vz::voices {

namespace {

constexpr double kFeedMarginMs = 20;    // the capture's hand-over and the ring's write-ahead
constexpr double kCaptureSlackMs = 5;   // on top of the capture's measured age
constexpr uint32_t kUsualRate = 48000;  // the feed's capture rate when none has run yet

// The chain's latency at the usual rate, for the figures given before a feed has run.
double effects_at_usual_rate() {
  static const double ms = [] {
    const VoiceFx fx(kUsualRate, Shifter::kWith);
    return fx.latency_samples() * 1000.0 / kUsualRate;
  }();
  return ms;
}

}  // namespace

double feed_delay_ms(double stage_ms, double capture_age_ms) {
  return std::max({stage_ms + kFeedMarginMs, kMinFeedDelayMs, capture_age_ms + stage_ms + kCaptureSlackMs});
}

FeedTiming& feed_timing() {
  static FeedTiming timing;
  return timing;
}

double heard_latency_ms(double conversion_ms, const FeedTiming& timing) {
  const double effects = timing.effects_ms.load(std::memory_order_relaxed);
  const double stage = conversion_ms + (effects >= 0 ? effects : effects_at_usual_rate());
  return feed_delay_ms(stage, timing.capture_age_ms.load(std::memory_order_relaxed));
}

}  // namespace vz::voices
