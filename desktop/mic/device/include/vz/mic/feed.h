// The device's connection to the microphone broker. It maps the ring read-only when input first
// starts, keeps a status text, and runs a watchdog that reconnects while input runs and the ring is
// missing or its broker has gone (a restarted broker makes a new, empty ring). The watchdog wakes
// as soon as the broker hangs up (it does when another writer's ring replaces the one in use), so
// the device moves to the new ring at once.
//
// The ring in use before a reconnection is kept as the one before: a new writer's ring is empty
// until that writer's first blocks (and its stream may still halt while the program starts up),
// and a restarted broker's is empty until the writer is back, while the ring before goes on
// holding sound (its writer still writes it). The input thread reads it where the new ring has
// nothing, and lets go of it once the new one gave whole reads for about a quarter second in a row.
//
// Threads: control threads call StartIO/StopIO/status; the watchdog thread connects; the real-time
// input thread only loads ring() and ring_before(), never the lock. A mapping is never unmapped, so
// a ring pointer loaded just before a reconnection stays readable.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "vz/core/unique_fd.h"
#include "vz/mic/driver_log.h"
#include "vz/mic/ring.h"

namespace vz::mic {

class Feed {
 public:
  struct Options {
    DriverLog log = system_driver_log;
    // A quarter of a second: a call hears a broker's restart as little more than the restart
    // itself. A pass costs a poll of the connection, or a failed connect while there's no broker.
    std::chrono::milliseconds watchdog_period{250};
    uint32_t connect_timeout_ms = 250;
  };
  Feed() : Feed(Options{}) {}
  explicit Feed(Options options);
  // Stops the watchdog. The process-wide feed (TheFeed) is never destroyed.
  ~Feed();
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // Input started for the first client: connect if there is no ring yet, start the watchdog once.
  void StartIO();
  // Input stopped after the last client: no more reconnections. Ring, port and status stay.
  void StopIO();

  // The ring in use, or null. Lock-free; for the input thread.
  const MicRing* ring() const { return ring_.load(); }
  // The ring in use before the last reconnection, until ring() no longer needs it; or null.
  // Lock-free; for the input thread.
  const MicRing* ring_before() const { return ring_before_.load(); }
  // The input thread read `frames` of `ring`, the ring in use, `whole` or not. Lock-free.
  void heard_new_ring(const MicRing* ring, uint32_t frames, bool whole);
  // A copy of the status text, taken under the lock.
  std::string status() const;

  // What tests observe: connection attempts and watchdog passes so far.
  struct Progress {
    std::string status;
    uint64_t attempts = 0;
    uint64_t passes = 0;
  };
  Progress progress() const;
  // Waits until done(progress) holds, re-checked after every watchdog pass and connection; false
  // when the wait ran out first.
  bool wait_until(const std::function<bool(const Progress&)>& done, std::chrono::milliseconds wait);

 private:
  void Connect();  // caller holds mutex_
  void Start();    // caller holds mutex_
  void watch(std::stop_token stop);
  // Waits up to a period for a wake-up, or for the broker to hang up connection `port` (-1: none).
  void wait_for_wake_or_hang_up(int port) const;
  void wake() const;

  const Options options_;
  std::atomic<MicRing*> ring_{nullptr};
  std::atomic<MicRing*> ring_before_{nullptr};
  std::atomic<uint64_t> whole_frames_{0};  // of ring_, read whole in a row since the reconnection
  vz::core::UniqueFd wake_fd_;             // an eventfd: StartIO and the watchdog's stop write it
  mutable std::mutex mutex_;
  std::condition_variable_any progressed_;
  bool running_ = false;
  uint32_t port_ = 0;
  std::string status_ = "feed: not started (no IO yet)";
  uint64_t attempts_ = 0;
  uint64_t passes_ = 0;
  std::jthread watchdog_;  // last: stopped and joined before the fields above go
};

// The one feed of this process: made on first use, never destroyed.
Feed& TheFeed();

}  // namespace vz::mic
