#include "vz/voices/monitor.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace vz::voices {

std::atomic<bool> MONITOR_ON{false};
std::atomic<uint64_t> MONITOR_GLITCHES{0};

MonitorRing& monitor_ring() {
  static MonitorRing* ring = new MonitorRing();  // lives to the end of the process
  return *ring;
}

namespace {

struct RunningMonitor {
  std::unique_ptr<MonitorRenderState> state;
  std::unique_ptr<audio::Unit> unit;
};
std::optional<RunningMonitor> g_running;  // under monitor_lock()

void fill_zeros(float* data, uint32_t from, uint32_t frames) { std::fill(data + from, data + frames, 0.0f); }

// Stops the unit, then frees its state.
void dispose_output_unit(RunningMonitor& running) {
  running.unit.reset();
  running.state.reset();
}

}  // namespace

core::PoisonableMutex& monitor_lock() {
  static core::PoisonableMutex mutex;
  return mutex;
}

int monitor_render(MonitorRenderState& state, uint32_t n, audio::AudioBuffer* buffers, uint32_t count) {
  if (buffers == nullptr || count == 0 || buffers[0].data == nullptr) return 0;
  MonitorRing& ring = *state.ring;
  float* out = buffers[0].data;
  const uint32_t frames = std::min(n, buffers[0].bytes / 4);
  const uint32_t d = ring.rate.load(std::memory_order_acquire);
  if (d != state.ring_rate) {
    if (state.ring_rate != 0) {
      ring.read.store(ring.write.load(std::memory_order_acquire), std::memory_order_release);
      state.primed = false;
      state.prev = state.cur = 0;
      state.phase = 2.0;
    }
    state.ring_rate = d;
  }
  [&] {
    if (state.out_rate == 0 || d == 0) return fill_zeros(out, 0, frames);
    uint64_t write = ring.write.load(std::memory_order_acquire);
    uint64_t read = ring.read.load(std::memory_order_relaxed);
    const auto most = static_cast<uint64_t>(static_cast<double>(d) * 150 / 1000);
    if (write - read > most) {
      const auto keep = static_cast<uint64_t>(static_cast<double>(d) * 50 / 1000);
      read = write - std::min(keep, write - read);
      ring.read.store(read, std::memory_order_release);
      MONITOR_GLITCHES.fetch_add(1, std::memory_order_relaxed);
    }
    if (!state.primed) {
      if (write - read < static_cast<uint64_t>(static_cast<double>(d) * 20 / 1000)) return fill_zeros(out, 0, frames);
      state.primed = true;
    }
    const double step = static_cast<double>(d) / state.out_rate;
    for (uint32_t i = 0; i < frames; ++i) {
      while (state.phase >= 1) {
        if (read == write) write = ring.write.load(std::memory_order_acquire);
        if (read == write) {
          MONITOR_GLITCHES.fetch_add(1, std::memory_order_relaxed);
          state.primed = false;
          state.prev = state.cur = 0;
          state.phase = 2.0;
          return fill_zeros(out, i, frames);
        }
        const float sample = ring.data[read & MonitorRing::kMask];
        ring.read.store(++read, std::memory_order_release);
        state.prev = state.cur;
        state.cur = sample;
        state.phase -= 1;
      }
      out[i] = state.prev + (state.cur - state.prev) * static_cast<float>(state.phase);
      state.phase += step;
    }
  }();
  for (uint32_t b = 1; b < count; ++b) {
    if (buffers[b].data == nullptr) continue;
    std::copy_n(out, std::min(frames, buffers[b].bytes / 4), buffers[b].data);
  }
  return 0;
}

void monitor_write(MonitorRing& ring, const std::atomic<bool>& on, std::span<const float> samples, uint32_t rate) {
  if (!on.load(std::memory_order_acquire) || samples.empty()) return;
  if (ring.rate.load(std::memory_order_relaxed) != rate) ring.rate.store(rate, std::memory_order_release);
  const uint64_t write = ring.write.load(std::memory_order_relaxed);
  const uint64_t queued = write - ring.read.load(std::memory_order_acquire);
  const uint64_t n =
      std::min<uint64_t>(samples.size(), MonitorRing::kCapacity - std::min(queued, MonitorRing::kCapacity));
  for (uint64_t i = 0; i < n; ++i) ring.data[(write + i) & MonitorRing::kMask] = samples[i];
  ring.write.store(write + n, std::memory_order_release);
}

void monitor_write(std::span<const float> samples, uint32_t rate) {
  monitor_write(monitor_ring(), MONITOR_ON, samples, rate);
}

std::expected<void, core::Error> output_monitor(audio::AudioHost& host, bool on) {
  auto guard = monitor_lock().lock();
  if (!guard) return core::fail(std::string(kMonitorLockText));
  if (!on) {
    MONITOR_ON.store(false);
    if (g_running) dispose_output_unit(*g_running);
    g_running.reset();
    return {};
  }
  if (g_running) return {};
  const auto format = host.output_format();
  if (!format) return core::fail(format.error());
  const double rate = format->rate > 0 ? format->rate : 48000.0;
  const uint32_t channels = format->channels == 0 ? 1 : std::min<uint32_t>(format->channels, 2);
  RunningMonitor running;
  running.state = std::make_unique<MonitorRenderState>();
  running.state->ring = &monitor_ring();
  running.state->out_rate = static_cast<uint32_t>(std::llround(rate));
  MonitorRing& ring = monitor_ring();
  ring.read.store(ring.write.load(std::memory_order_acquire), std::memory_order_release);
  MonitorRenderState* state = running.state.get();
  auto unit = host.start_output(rate, channels, [state](uint32_t n, audio::AudioBuffer* buffers, uint32_t count) {
    return monitor_render(*state, n, buffers, count);
  });
  if (!unit) return core::fail(unit.error());
  running.unit = std::move(*unit);
  g_running = std::move(running);
  MONITOR_ON.store(true);
  return {};
}

std::expected<void, core::Error> output_monitor(bool on) { return output_monitor(*audio::process_audio_host(), on); }

}  // namespace vz::voices
