// The feed's per-block path: runs on the capture thread under the feed's lock.
#include "vz/app/devices/mic_feed.h"

#include <algorithm>
#include <cmath>

#include "vz/voices/monitor.h"

namespace vz::app {

std::atomic<uint64_t> MIC_CAPTURE_RESTARTS{0};

namespace {

constexpr double kTicksPerSecond = 1e9;  // the host clock counts nanoseconds
constexpr double kMaxAdjust = 0.002;

double seconds(uint64_t ticks) { return static_cast<double>(ticks) / kTicksPerSecond; }

void publish_video_delay(MicFeed& feed, double ms) {
  feed.video_delay_ms = ms;
  if (feed.video_delay)
    feed.video_delay->store(static_cast<uint64_t>(std::min(ms, 2000.0) * 1000.0), std::memory_order_relaxed);
}

void write_block(MicFeed& feed, const backend::MicChunk& chunk, uint64_t now_ns) {
  const uint32_t r = chunk.rate;
  const size_t n = chunk.samples.size();
  const uint32_t R = feed.ring_rate;
  if (r == 0 || n == 0 || R == 0) return;
  const uint64_t T = chunk.host_time_ns;
  if (r != feed.in_rate) {
    feed.in_rate = r;
    reset_stream(feed);
  }
  const double dur = static_cast<double>(n) / r;

  // Capture continuity.
  if (feed.expect_valid) {
    const double off = std::abs(static_cast<double>(static_cast<int64_t>(T - feed.expect_capture)));
    if (off > std::max(dur / 2, 0.005) * kTicksPerSecond) {
      ++feed.gaps;
      reset_stream(feed);
    }
  }
  feed.expect_valid = true;
  feed.expect_capture = T + static_cast<uint64_t>(dur * kTicksPerSecond);

  // Level.
  float peak = 0;
  size_t clipped = 0;
  double sum = 0;
  for (float s : chunk.samples) {
    const float a = std::abs(s);
    peak = std::max(peak, a);
    clipped += a >= 0.99f;
    sum += static_cast<double>(s) * s;
  }
  if ((peak == 0 && feed.last_rms > 0.01f) || clipped * 20 >= n) ++feed.dropouts;
  feed.last_rms = static_cast<float>(std::sqrt(sum / static_cast<double>(n)));

  feed.block.assign(chunk.samples.begin(), chunk.samples.end());
  feed.stage->process(r, feed.block);
  if (voices::MONITOR_ON.load(std::memory_order_relaxed)) voices::monitor_write(feed.block, r);
  // A busy analysis (the page reading it) skips this block rather than hold up the capture.
  if (feed.analysis && feed.analysis_on && feed.analysis_on->load(std::memory_order_relaxed)) {
    std::unique_lock lock(feed.analysis->mutex, std::try_to_lock);
    if (lock.owns_lock()) feed.analysis->analysis.feed(feed.block, r);
  }

  // Latency and the target delay.
  const voices::StageLatency stage_latency = feed.stage->latency_ms();
  const double L = stage_latency.total_ms;
  if (L != feed.stage_latency) {
    // The resampler goes on: a fresh one would start the block from silence, a click at the move.
    feed.stage_latency = L;
    feed.drift_valid = false;
    feed.drift_integral = 0;
  }
  const double age = static_cast<double>(static_cast<int64_t>(now_ns - T)) / kTicksPerSecond * 1000.0;
  if (age < 1000 && age > feed.delay_est) feed.delay_est = std::ceil(age / 5) * 5;
  const double D = voices::feed_delay_ms(L, feed.delay_est);
  if (feed.timing) {
    feed.timing->effects_ms.store(L - stage_latency.conversion_ms, std::memory_order_relaxed);
    feed.timing->capture_age_ms.store(feed.delay_est, std::memory_order_relaxed);
  }
  const double V = feed.call_app_reads && feed.stage->delays_picture() ? std::max(D - kMinFeedDelayMs, 0.0) : 0.0;
  if (V != feed.video_delay_ms) publish_video_delay(feed, V);
  if (D != feed.delay) {
    if (feed.pos_valid) ++feed.restarts;
    feed.pos_valid = false;
    feed.delay = D;
  }

  // Resample, placing the first output at its own capture time.
  if (!feed.resampler) feed.resampler.emplace(r, R);
  const int64_t n_before = feed.resampler->received();
  feed.resampler->push(feed.block);
  const double p_in = feed.resampler->position();
  const double P = R * (seconds(T) - L / 1000 + D / 1000 + (p_in - static_cast<double>(n_before)) / r);

  int64_t pos;
  if (feed.pos_valid && std::abs(static_cast<double>(feed.next_pos) - P) <= 0.02 * R) {
    pos = feed.next_pos;
    const double e = (static_cast<double>(pos) - P) / R;
    feed.drift_smoothed = feed.drift_valid ? feed.drift_smoothed + (e - feed.drift_smoothed) * 0.2 : e;
  } else {
    if (feed.pos_valid) ++feed.restarts;
    pos = std::llround(P);
    feed.drift_integral = 0;
    feed.drift_smoothed = (static_cast<double>(pos) - P) / R;
  }
  feed.drift_valid = true;
  feed.drift_integral = std::clamp(feed.drift_integral + dur * feed.drift_smoothed * 0.0625, -kMaxAdjust, kMaxAdjust);
  const double adjust = std::clamp(0.5 * feed.drift_smoothed + feed.drift_integral, -kMaxAdjust, kMaxAdjust);

  feed.resampled.clear();
  feed.resampler->process(feed.resampled, static_cast<double>(r) / R * (1 + adjust));

  // The ring's audio goes on where the previous write ended. When the position jumped from there
  // (a new delay), the block is written from that end on: first as the stream that went on, then
  // crossfaded into the block at its new position, so the jump leaves neither a hole nor a click.
  // A jump is made in steps of at most half a block, so both streams are there to fade between.
  const int64_t m = static_cast<int64_t>(feed.resampled.size());
  bool jump_left = false;
  if (feed.written_valid && pos != feed.written_end && m > 0) {
    const int64_t limit = m / 2;
    const int64_t shift = std::clamp(pos - feed.written_end, -limit, limit);
    jump_left = shift != pos - feed.written_end;
    pos = feed.written_end + shift;
  }
  const int64_t end = pos + m;
  const int64_t start = feed.written_valid ? feed.written_end : pos;
  if (start < end) {
    const float* data = feed.resampled.data() + (start - pos);
    if (start != pos) {
      // start: the continuing stream's first sample is resampled[0]; the new one's is at pos.
      const int64_t fade_from = std::max(start, pos);
      const int64_t fade = std::min<int64_t>(std::llround(kJumpFadeMs / 1000 * R), m / 2);
      feed.jump_mix.resize(static_cast<size_t>(end - start));
      for (int64_t k = start; k < end; ++k) {
        const float going_on = k - start < m ? feed.resampled[static_cast<size_t>(k - start)] : 0.0f;
        const float moved = k >= pos ? feed.resampled[static_cast<size_t>(k - pos)] : 0.0f;
        const double w = k < fade_from ? 0.0 : std::min(1.0, static_cast<double>(k - fade_from + 1) / (fade + 1));
        feed.jump_mix[static_cast<size_t>(k - start)] = static_cast<float>((1 - w) * going_on + w * moved);
      }
      data = feed.jump_mix.data();
    }
    const auto now_frame = static_cast<int64_t>(std::floor(seconds(now_ns) * R));
    if (end <= now_frame) ++feed.late;
    if (feed.writer.ring) vz_mic_write(&feed.writer, R, start, data, static_cast<uint32_t>(end - start), now_frame);
    feed.written_valid = true;
    feed.written_end = end;
    feed.heard_ms = D + (static_cast<double>(pos) - P) * 1000.0 / R;
  }
  // The rest of a jump made in steps is made by the next block.
  if (jump_left) {
    feed.pos_valid = false;
    return;
  }
  feed.pos_valid = true;
  feed.next_pos = end;
}

}  // namespace

MicFeed::MicFeed(std::unique_ptr<voices::VoiceStage> voice_stage) : stage(std::move(voice_stage)) {
  resampled.reserve(4096);
  block.reserve(4096);
}

void reset_stream(MicFeed& feed) {
  feed.resampler.reset();
  feed.written_valid = feed.expect_valid = feed.drift_valid = feed.pos_valid = false;
  feed.drift_integral = feed.stage_latency = feed.delay_est = 0;
  feed.last_rms = 0;
  feed.stage->reset();
}

void write_mic_block(MicFeed& feed, const backend::MicEvent& event, uint64_t now_ns) {
  if (const auto* chunk = std::get_if<backend::MicChunk>(&event)) {
    write_block(feed, *chunk, now_ns);
    return;
  }
  reset_stream(feed);
  if (feed.capture_restarts) feed.capture_restarts->fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vz::app
