#include "vz/backend/mic_feed.h"

#include <time.h>

namespace vz::backend {

uint64_t host_time_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

MicFeedSink recorder_mic_sink(std::shared_ptr<collect::Recorder> recorder) {
  if (!recorder) return {};
  return {[recorder] { return recorder->shared().active.load(std::memory_order_acquire); },
          [recorder](std::optional<collect::DeviceInfo> info) { recorder->report_audio_devices(std::move(info)); },
          [recorder](std::vector<float> samples, double t_ms, uint32_t rate) {
            recorder->forward_mic_chunk(std::move(samples), t_ms, rate);
          }};
}

void MicSubscriber::describe(const std::optional<collect::DeviceInfo>& info) {
  {
    std::lock_guard lock(mutex_);
    if (described_ && last_mic_ == info) return;
    described_ = true;
    last_mic_ = info;
  }
  if (sink_.devices) sink_.devices(info);
}

void MicSubscriber::on_event(const MicEvent& event) {
  if (const auto* description = std::get_if<MicDescription>(&event)) return describe(description->info);
  const MicChunk& chunk = std::get<MicChunk>(event);
  if (!sink_.recording || !sink_.recording() || !sink_.chunk) return;
  const double since_start =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
  // The chunk's age on the host clock; negative when its capture time lies ahead.
  const double age_ms = (static_cast<double>(host_time_ns()) - static_cast<double>(chunk.host_time_ns)) / 1e6;
  sink_.chunk(chunk.samples, since_start - age_ms, chunk.rate);
}

}  // namespace vz::backend
