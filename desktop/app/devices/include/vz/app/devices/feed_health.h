#pragma once
// Whether the user's microphone sounds poor and whether the voice conversion keeps up, judged at
// every pass of the feed's worker, and the worker's periodic one-line summary of the feed.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::app {

// The voice conversion's counters as one statistics object shows them; `source` tells objects apart.
struct ConversionCounters {
  const void* source = nullptr;
  uint64_t fallback_samples = 0;
  uint64_t skipped = 0;
  uint64_t blocks = 0;
  uint64_t silent = 0;
  uint64_t resets = 0;
  uint64_t errors = 0;
  std::vector<double> recent_times_ms;  // the last block times, oldest first
};

// What one pass reads from the feed.
struct FeedCounters {
  uint64_t gaps = 0;
  uint64_t late = 0;
  uint64_t dropouts = 0;
  uint64_t restarts = 0;
  uint64_t monitor_problems = 0;
  uint32_t capture_rate = 0;
  double delay_est = 0;
  std::optional<ConversionCounters> conversion;  // none while no voice is converted
};

// Flag values to publish: set only when they differ from the last ones published.
struct HealthFlags {
  std::optional<bool> mic_poor;
  std::optional<bool> voice_slow;
  std::optional<double> heard_ms;  // the converted voice's delay from the microphone to the ring
};

class FeedHealth {
 public:
  static constexpr size_t kWindow = 24;  // passes: 6 s

  HealthFlags evaluate(const FeedCounters& counters);
  // The feed (re)started: both hold-offs begin again.
  void feed_started();
  // Every capture notice: the microphone's judgement starts afresh.
  HealthFlags capture_restarted();
  // The feed stopped; `micPoor` stays as it is.
  HealthFlags feed_stopped();

  // The summary line (without the log's prefix) when forced or something increased since the last.
  std::optional<std::string> diag_line(const FeedCounters& counters, std::string_view label, bool forced);

  bool poor() const { return poor_; }
  bool slow() const { return slow_; }

 private:
  void mic_pass(const FeedCounters& counters);
  void conversion_pass(const FeedCounters& counters);
  void forget_conversion();
  HealthFlags publish();

  // Microphone.
  std::optional<uint64_t> previous_total_;
  std::array<uint64_t, kWindow> problems_{};
  size_t problem_index_ = 0;
  bool poor_ = false;
  int mic_hold_off_ = 2;
  int low_rate_count_ = 0;
  int mic_clean_ = 0;
  bool published_poor_ = false;

  // Conversion.
  std::array<uint64_t, kWindow> fallback_ms_{};
  std::array<uint64_t, kWindow> skips_{};
  size_t conversion_index_ = 0;
  const void* tracked_ = nullptr;
  uint64_t previous_fallback_ = 0;
  uint64_t previous_skipped_ = 0;
  bool slow_ = false;
  int conversion_hold_off_ = 4;
  int conversion_clean_ = 0;
  bool published_slow_ = false;

  // The counters as of the last line.
  FeedCounters printed_;
};

}  // namespace vz::app
