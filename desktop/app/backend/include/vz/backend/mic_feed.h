#pragma once
// The microphone feed of the recorder: a subscriber of the shared microphone capture that tells
// the recorder which microphone it hears and hands it the chunks on the engine's clock.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "vz/backend/mic_capture.h"
#include "vz/collect/recorder/recorder.h"

namespace vz::backend {

// Where the feed goes; the product binds it to the recorder (recorder_mic_sink).
struct MicFeedSink {
  std::function<bool()> recording;
  std::function<void(std::optional<collect::DeviceInfo>)> devices;
  std::function<void(std::vector<float> samples, double t_ms, uint32_t rate)> chunk;
};
MicFeedSink recorder_mic_sink(std::shared_ptr<collect::Recorder> recorder);

// The host clock (CLOCK_MONOTONIC) in nanoseconds.
uint64_t host_time_ns();

class MicSubscriber {
 public:
  MicSubscriber(MicFeedSink sink, std::chrono::steady_clock::time_point started)
      : sink_(std::move(sink)), started_(started) {}
  // Runs on the capture's thread; sends without waiting.
  void on_event(const MicEvent& event);

 private:
  void describe(const std::optional<collect::DeviceInfo>& info);

  MicFeedSink sink_;
  std::chrono::steady_clock::time_point started_;
  std::mutex mutex_;  // last_mic_: the first description comes from the subscribing thread
  bool described_ = false;
  std::optional<collect::DeviceInfo> last_mic_;
};

}  // namespace vz::backend
