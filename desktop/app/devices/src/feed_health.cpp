#include "vz/app/devices/feed_health.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <numeric>
#include <span>

#include "vz/engine/timings.h"

namespace vz::app {

namespace {

constexpr uint32_t kLowRate = 16000;
constexpr int kLowRatePasses = 3;     // more than this: a full second
constexpr int kMicCleanPasses = 32;   // 8 s
constexpr int kVoiceCalmPasses = 40;  // 10 s
constexpr uint64_t kFallbackLimitMs = 200;
constexpr size_t kDiagTimes = 50;

template <size_t N>
uint64_t sum(const std::array<uint64_t, N>& window) {
  return std::accumulate(window.begin(), window.end(), uint64_t{0});
}

uint64_t total_problems(const FeedCounters& c) { return c.late + c.dropouts + c.gaps + c.monitor_problems; }

uint64_t increase(uint64_t now, uint64_t before) { return now >= before ? now - before : 0; }

}  // namespace

void FeedHealth::mic_pass(const FeedCounters& c) {
  const uint64_t total = total_problems(c);
  const uint64_t grew = previous_total_ && *previous_total_ <= total ? total - *previous_total_ : 0;
  previous_total_ = total;
  if (mic_hold_off_ > 0) {
    --mic_hold_off_;
    return;
  }
  problems_[problem_index_] = grew;
  problem_index_ = (problem_index_ + 1) % kWindow;
  const bool low_rate = c.capture_rate > 0 && c.capture_rate <= kLowRate;
  bool bad = false;
  if (low_rate) {
    low_rate_count_ = std::min(low_rate_count_ + 1, 255);
    bad = low_rate_count_ > kLowRatePasses;
  } else {
    low_rate_count_ = 0;
  }
  if (grew > 0 && sum(problems_) > 2) bad = true;
  if (bad) {
    poor_ = true;
    mic_clean_ = 0;
  } else if (grew > 0 || low_rate) {
    mic_clean_ = 0;
  } else if (c.capture_rate > 0 && poor_) {
    mic_clean_ = std::min(mic_clean_ + 1, 255);
    if (mic_clean_ >= kMicCleanPasses) {
      poor_ = false;
      mic_clean_ = 0;
    }
  }
}

void FeedHealth::forget_conversion() {
  tracked_ = nullptr;
  fallback_ms_.fill(0);
  skips_.fill(0);
  conversion_index_ = 0;
  previous_fallback_ = previous_skipped_ = 0;
  conversion_hold_off_ = 4;
  conversion_clean_ = 0;
  slow_ = false;
}

void FeedHealth::conversion_pass(const FeedCounters& c) {
  if (!c.conversion) {
    if (tracked_ || slow_) forget_conversion();
    return;
  }
  const ConversionCounters& v = *c.conversion;
  if (v.source != tracked_) {
    forget_conversion();
    tracked_ = v.source;
    previous_fallback_ = v.fallback_samples;
    previous_skipped_ = v.skipped;
    return;
  }
  const uint64_t fallback_samples = increase(v.fallback_samples, previous_fallback_);
  const uint64_t fallback =
      c.capture_rate > 0 ? static_cast<uint64_t>(std::llround(fallback_samples * 1000.0 / c.capture_rate)) : 0;
  const uint64_t skips = increase(v.skipped, previous_skipped_);
  previous_fallback_ = v.fallback_samples;
  previous_skipped_ = v.skipped;
  if (conversion_hold_off_ > 0) {
    --conversion_hold_off_;
    return;
  }
  fallback_ms_[conversion_index_] = fallback;
  skips_[conversion_index_] = skips;
  conversion_index_ = (conversion_index_ + 1) % kWindow;
  const bool quiet = fallback == 0 && skips == 0;
  const bool calm = (sum(fallback_ms_) < kFallbackLimitMs && sum(skips_) == 0) || quiet;
  if (!calm) {
    slow_ = true;
    conversion_clean_ = 0;
  } else if (!quiet) {
    conversion_clean_ = 0;
  } else if (slow_) {
    if (++conversion_clean_ >= kVoiceCalmPasses) {
      slow_ = false;
      conversion_clean_ = 0;
    }
  }
}

HealthFlags FeedHealth::publish() {
  HealthFlags flags;
  if (poor_ != published_poor_) flags.mic_poor = published_poor_ = poor_;
  if (slow_ != published_slow_) flags.voice_slow = published_slow_ = slow_;
  return flags;
}

HealthFlags FeedHealth::evaluate(const FeedCounters& counters) {
  mic_pass(counters);
  conversion_pass(counters);
  return publish();
}

void FeedHealth::feed_started() {
  mic_hold_off_ = 2;
  conversion_hold_off_ = 4;
}

HealthFlags FeedHealth::capture_restarted() {
  problems_.fill(0);
  problem_index_ = 0;
  previous_total_.reset();
  low_rate_count_ = mic_clean_ = 0;
  mic_hold_off_ = 2;
  poor_ = false;
  return publish();
}

HealthFlags FeedHealth::feed_stopped() {
  previous_total_.reset();
  mic_hold_off_ = 2;
  forget_conversion();
  return publish();
}

std::optional<std::string> FeedHealth::diag_line(const FeedCounters& c, std::string_view label, bool forced) {
  const uint64_t gaps = increase(c.gaps, printed_.gaps);
  const uint64_t late = increase(c.late, printed_.late);
  const uint64_t drops = increase(c.dropouts, printed_.dropouts);
  const uint64_t resync = increase(c.restarts, printed_.restarts);
  const uint64_t mon = increase(c.monitor_problems, printed_.monitor_problems);
  bool changed = gaps || late || drops || resync || mon;
  const std::string mic =
      fmt::format("mic +{} gaps +{} late +{} drop +{} resync +{} mon", gaps, late, drops, resync, mon);
  std::string middle = "rvc off";
  if (c.conversion) {
    const ConversionCounters& v = *c.conversion;
    const ConversionCounters before =
        printed_.conversion && printed_.conversion->source == v.source ? *printed_.conversion : ConversionCounters{};
    const uint64_t blocks = increase(v.blocks, before.blocks);
    const uint64_t silent = increase(v.silent, before.silent);
    const uint64_t skipped = increase(v.skipped, before.skipped);
    const uint64_t fallback = increase(v.fallback_samples, before.fallback_samples);
    const uint64_t resets = increase(v.resets, before.resets);
    const uint64_t errors = increase(v.errors, before.errors);
    changed = changed || blocks || silent || skipped || fallback || resets || errors;
    const size_t first = v.recent_times_ms.size() > kDiagTimes ? v.recent_times_ms.size() - kDiagTimes : 0;
    const std::span<const double> times(v.recent_times_ms.data() + first, v.recent_times_ms.size() - first);
    const double p50 = times.empty() ? 0.0 : engine::percentile(times, 50);
    const double p99 = times.empty() ? 0.0 : engine::percentile(times, 99);
    const double max = times.empty() ? 0.0 : *std::max_element(times.begin(), times.end());
    const double fallback_ms = c.capture_rate > 0 ? fallback * 1000.0 / c.capture_rate : 0.0;
    middle = fmt::format(
        "rvc +{} blk +{} sil +{} skip +{:.0f}ms fallback +{} rst +{} err (p50={:.1f} p99={:.1f} max={:.1f} ms)", blocks,
        silent, skipped, fallback_ms, resets, errors, p50, p99, max);
  }
  if (!forced && !changed) return std::nullopt;
  printed_ = c;
  return fmt::format("voice diag ({}): {}Hz arr={:.0f}ms | {} | {}", label, c.capture_rate, c.delay_est, middle, mic);
}

}  // namespace vz::app
