#pragma once
// How late a call hears the voice. The feed writes a block into the microphone ring at its capture
// time plus the feed delay: the stage's latency (conversion and effects) and a margin for the
// capture's hand-over, never under the smallest delay. The feed keeps the process's figures of what
// it adds to the conversion (the effects' latency and the capture's age), so the loader and the page
// give the delay the call hears, not the conversion's alone.
#include <atomic>

namespace vz::voices {

// The smallest delay between capture and the ring, and so the picture's own delay.
inline constexpr double kMinFeedDelayMs = 35;

// The feed's delay for a stage latency and the capture's estimated age (how long a block takes
// from its capture time to the feed).
double feed_delay_ms(double stage_ms, double capture_age_ms);

// What the feed adds to the conversion, as it measured it last; 0 until a feed has run (the
// effects' latency is then worked out from the chain at 48 kHz).
struct FeedTiming {
  std::atomic<double> effects_ms{-1};  // below 0: not measured yet
  std::atomic<double> capture_age_ms{0};
};
FeedTiming& feed_timing();

// The delay from the microphone to the ring for a conversion latency (0: no conversion), with the
// feed's figures.
double heard_latency_ms(double conversion_ms, const FeedTiming& timing = feed_timing());

}  // namespace vz::voices
