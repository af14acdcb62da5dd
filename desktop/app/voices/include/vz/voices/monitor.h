#pragma once
// The output monitor ("Hear yourself"): a process-wide sample ring that the virtual microphone's
// feed fills while the monitor is on, played on the default output, resampled to its rate, with
// at most about 150 ms of backlog.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "vz/audio/audio_host.h"
#include "vz/core/error.h"
#include "vz/core/poison_lock.h"

namespace vz::voices {

struct MonitorRing {
  static constexpr uint64_t kCapacity = 131072;
  static constexpr uint64_t kMask = kCapacity - 1;
  std::array<float, kCapacity> data{};
  std::atomic<uint64_t> write{0};  // advanced by the writer only (release)
  std::atomic<uint64_t> read{0};   // advanced by the render callback (release), reset on start
  std::atomic<uint32_t> rate{0};   // 0 until the first write
};

MonitorRing& monitor_ring();
extern std::atomic<bool> MONITOR_ON;
extern std::atomic<uint64_t> MONITOR_GLITCHES;

// The render callback's own state, one per start.
struct MonitorRenderState {
  MonitorRing* ring = nullptr;
  double phase = 2.0;
  uint32_t ring_rate = 0;
  float prev = 0;
  float cur = 0;
  bool primed = false;
  uint32_t out_rate = 0;
};

// Fills the first buffer with n frames (as many as fit) from the ring and copies them into every
// further buffer. Allocates nothing, takes no lock.
int monitor_render(MonitorRenderState& state, uint32_t n, audio::AudioBuffer* buffers, uint32_t count);

// The feed's ring writer: while the monitor is on, queues as much of the block as fits.
void monitor_write(std::span<const float> samples, uint32_t rate);
// The same on a given ring and flag (tests and tools).
void monitor_write(MonitorRing& ring, const std::atomic<bool>& on, std::span<const float> samples, uint32_t rate);

inline constexpr std::string_view kMonitorLockText = "the monitor's lock";

// Switches the monitor on or off; asking for the current state does nothing.
[[nodiscard]] std::expected<void, core::Error> output_monitor(bool on);
[[nodiscard]] std::expected<void, core::Error> output_monitor(audio::AudioHost& host, bool on);
// The monitor's lock, reachable so that its poisoned state can be shown.
core::PoisonableMutex& monitor_lock();

}  // namespace vz::voices
