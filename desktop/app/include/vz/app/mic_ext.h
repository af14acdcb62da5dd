#pragma once
// The app's side of the virtual microphone's feed.
#include <atomic>
#include <cstdint>

namespace vz::app {

// The feed's generation: raised by every microphone selection (and by the feed's ring writer);
// the feed drops its timing and drift state and its voice metrics whenever it changes.
inline std::atomic<std::uint64_t> MIC_FEED_GENERATION{0};

}  // namespace vz::app
