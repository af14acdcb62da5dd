#include "vz/engine/vcam_feeder.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <chrono>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "vz/core/log.h"
#include "vz/engine/convert.h"
#include "vz/engine/run.h"

namespace vz::engine {

using Clock = std::chrono::steady_clock;

constexpr auto kLatencyWindow = std::chrono::seconds(10);

std::shared_ptr<const Frame> sink_picture(const std::shared_ptr<const Frame>& frame, uint64_t width_limit) {
  std::shared_ptr<const Frame> picture = frame;
  const uint64_t target = width_limit == 0 ? frame->width : std::min(width_limit, frame->width);
  if (target < frame->width) {
    picture = std::make_shared<const Frame>(resize_frame(*frame, target, std::max<uint64_t>(target * 9 / 16, 1)));
  }
  if (picture->width != kSinkWidth || picture->height != kSinkHeight) {
    picture = std::make_shared<const Frame>(bilinear_frame(*picture, kSinkWidth, kSinkHeight));
  }
  return picture;
}

namespace {

using BgraRow = void (*)(const uint8_t* s, uint8_t* d, uint64_t pixels, uint64_t channels);

// The word 0xFF000000 | R << 16 | G << 8 | B of each pixel, in memory order.
void bgra_row_plain(const uint8_t* s, uint8_t* d, uint64_t pixels, uint64_t channels) {
  for (uint64_t x = 0; x < pixels; ++x, s += channels, d += 4) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = 0xFF;
  }
}

#if defined(__x86_64__)
// Four RGB pixels per byte shuffle; a step reads 16 bytes for its 12, so it stops while at least
// 16 bytes are left in the row.
[[gnu::target("ssse3")]] void bgra_row_ssse3(const uint8_t* s, uint8_t* d, uint64_t pixels, uint64_t channels) {
  uint64_t x = 0;
  if (channels == 3) {
    const __m128i swap = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 6 <= pixels; x += 4) {
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), _mm_or_si128(_mm_shuffle_epi8(in, swap), opaque));
    }
  }
  bgra_row_plain(s + channels * x, d + 4 * x, pixels - x, channels);
}
#endif

BgraRow bgra_row() {
  static const BgraRow chosen = [] {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) return &bgra_row_ssse3;
#endif
    return &bgra_row_plain;
  }();
  return chosen;
}

}  // namespace

void write_bgra_rows(const Frame& frame, uint8_t* out, uint64_t width, uint64_t rows, uint64_t stride) {
  const uint64_t c = frame.channels;
  if (c < 3 || frame.width == 0) return;
  const uint64_t source_row = frame.width * c;
  const uint64_t count = std::min({rows, frame.height, frame.pixels.size() / source_row});
  const uint64_t pixels = std::min(width, frame.width);
  const BgraRow row = bgra_row();
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, count, 1), [&](const tbb::blocked_range<uint64_t>& range) {
    for (uint64_t y = range.begin(); y != range.end(); ++y)
      row(frame.pixels.data() + y * source_row, out + y * stride, pixels, c);
  });
}

void DelayQueue::push(DelayedFrame entry) {
  entries_.push_back(std::move(entry));
  while (entries_.size() > kDelayQueueCapacity) entries_.pop_front();
}

std::optional<DelayedFrame> DelayQueue::take_due(Instant now) {
  std::optional<DelayedFrame> newest;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->due <= now) {
      newest = std::move(*it);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return newest;
}

std::optional<Instant> DelayQueue::oldest_due() const {
  if (entries_.empty()) return std::nullopt;
  return entries_.front().due;
}

namespace {

// Records a shown frame's age; false when the latency record's lock was poisoned, which ends the
// feeder.
bool record_latency(const DelayedFrame& entry, VcamTimes& times) {
  const Instant after = Clock::now();
  const auto age = after - entry.captured - std::chrono::microseconds(entry.applied_us);
  const double latency_ms = std::max(std::chrono::duration<double, std::milli>(age).count(), 0.0);
  auto record = times.lock();
  if (!record) return false;
  (*record)->emplace_back(after, latency_ms);
  while (!(*record)->empty() && after - (*record)->front().first > kLatencyWindow) (*record)->pop_front();
  return true;
}

// The feeder's hold on the camera's sink. Without one it asks for it again once `retry` has
// passed, so a camera that starts after the engine, or starts again after it ended, is fed
// within about that time; a camera that refused is asked ten times less often, as it logs every
// refusal. The log says when the camera comes and goes (on the first look only after the engine
// reported it missing) and gives a refusal once until another one comes.
class SinkKeeper {
 public:
  static constexpr int kRefusedRetries = 10;

  SinkKeeper(const VcamNeighbour& vcam, VcamSlot& slot, std::chrono::milliseconds retry)
      : vcam_(vcam), slot_(slot), retry_(retry), waited_(slot.said_missing) {}
  ~SinkKeeper() { slot_.connected.store(false); }

  VcamSink* sink() const { return sink_.get(); }
  // When the next try is due; none while there is a sink.
  std::optional<Instant> next_try() const { return sink_ ? std::nullopt : std::optional<Instant>(next_try_); }

  void open_when_due(Instant now) {
    if (sink_ || now < next_try_) return;
    next_try_ = now + retry_;
    auto opened = vcam_.open_sink();
    if (!opened) {
      const VcamOpenError& error = opened.error();
      if (error.kind == VcamOpenError::Kind::kRefused) {
        next_try_ = now + kRefusedRetries * retry_;
        if (error.detail != refusal_) core::log_line(core::kEngineLog, error.detail);
        refusal_ = error.detail;
      }
      waited_ = true;
      return;
    }
    sink_ = std::move(*opened);
    refusal_.clear();
    slot_.connected.store(true);
    if (waited_) core::log_line(core::kEngineLog, "feeding " + std::string(kVcamName));
  }

  void lost(Instant now) {
    sink_.reset();
    slot_.connected.store(false);
    next_try_ = now + retry_;
    waited_ = true;
    core::log_line(core::kEngineLog, std::string(kVcamName) + " went away; the feeder waits for it");
  }

  // The answer to the engine's in-use poll: 1 in use, 0 not (also without a sink).
  uint8_t in_use(Instant now) {
    if (!sink_) return 0;
    const std::optional<bool> answer = sink_->in_use();
    if (!answer) lost(now);
    return answer.value_or(false) ? 1 : 0;
  }

 private:
  const VcamNeighbour& vcam_;
  VcamSlot& slot_;
  std::chrono::milliseconds retry_;
  std::unique_ptr<VcamSink> sink_;
  Instant next_try_{};
  std::string refusal_;  // the last refusal logged, so a repeated one stays quiet
  bool waited_ = false;  // the camera was missing at some point: its coming is news
};

}  // namespace

void vcam_thread(const VcamNeighbour& vcam, std::shared_ptr<VcamSlot> slot, VcamStarted started,
                 std::shared_ptr<std::atomic<uint64_t>> width_limit, std::shared_ptr<std::atomic<uint64_t>> video_delay,
                 std::shared_ptr<VcamTimes> times, std::chrono::milliseconds retry) {
  SinkKeeper keeper(vcam, *slot, retry);
  keeper.open_when_due(Clock::now());
  started({});

  DelayQueue delayed;
  for (;;) {
    std::optional<std::pair<Instant, std::shared_ptr<const Frame>>> message;
    bool stop = false;
    {
      std::unique_lock lock(slot->lock);
      const auto ready = [&] { return slot->shared.frame || slot->shared.stop || slot->shared.poll_request; };
      std::optional<Instant> until = delayed.oldest_due();
      if (auto retry_at = keeper.next_try()) until = until ? std::min(*until, *retry_at) : *retry_at;
      if (until) {
        slot->changed.wait_until(lock, *until, ready);
      } else {
        slot->changed.wait(lock, ready);
      }
      if (slot->shared.poll_request) {
        slot->shared.poll_request = false;
        slot->shared.poll_answer = keeper.in_use(Clock::now());
        slot->changed.notify_all();
        continue;
      }
      message = std::move(slot->shared.frame);
      slot->shared.frame.reset();
      stop = slot->shared.stop;
    }
    if (!message && stop) return;  // the keeper stops the sink
    // A frame the filters could read out of bounds (too few channels or bytes) never goes on.
    if (message && (!message->second || !is_readable(*message->second))) message.reset();

    const Instant now = Clock::now();
    keeper.open_when_due(now);
    const uint64_t delay_us = std::min(video_delay->load(), kMaxVideoDelayUs);
    std::optional<DelayedFrame> chosen;
    if (message && delay_us == 0 && delayed.empty()) {
      chosen = DelayedFrame{message->first, std::move(message->second), now, 0};
    } else {
      if (message) {
        delayed.push({message->first, std::move(message->second), now + std::chrono::microseconds(delay_us), delay_us});
      }
      chosen = delayed.take_due(now);
    }
    if (!chosen || !keeper.sink()) continue;
    const SinkWrite written = keeper.sink()->write(sink_picture(chosen->frame, width_limit->load()));
    if (written == SinkWrite::kGone) keeper.lost(Clock::now());
    if (written != SinkWrite::kShown) continue;
    if (!record_latency(*chosen, *times)) {
      core::log_line(core::kEngineLog, "the virtual camera's latency record failed; the feeder ends");
      return;
    }
  }
}

}  // namespace vz::engine
