#pragma once
// The port of the shared microphone capture as the backend's microphone feed uses it: one capture
// slot, any number of subscribers; the capture starts with its first subscriber and stops when the
// last one leaves. The voice side implements it over its capture slot 0.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vz/collect/recorder/audio_thread.h"

namespace vz::backend {

inline constexpr std::string_view kNoMicrophoneText = "no microphone";

// One block of microphone samples with its capture time on the host clock (CLOCK_MONOTONIC, ns):
// when its first sample reached the microphone, the device's input latency already subtracted.
struct MicChunk {
  std::vector<float> samples;  // mono
  uint64_t host_time_ns = 0;
  uint64_t latency_ns = 0;  // the input latency that was subtracted
  uint32_t rate = 0;
};
// The microphone the capture uses now (none: it let the microphone go).
struct MicDescription {
  std::optional<collect::DeviceInfo> info;
};
using MicEvent = std::variant<MicDescription, MicChunk>;
// Runs on the capture's thread; must not block.
using MicCallback = std::function<void(const MicEvent&)>;

struct MicSubscription {
  uint64_t id = 0;
  uint32_t slot = 0;
  bool first = false;  // the capture was not running: this subscriber has to start it
};

class SharedMicCapture {
 public:
  virtual ~SharedMicCapture() = default;
  // Registers a subscriber; nothing starts yet.
  virtual MicSubscription mic_subscribe(MicCallback callback) = 0;
  // Removes a subscriber; the last one to leave stops the capture and joins its thread.
  virtual void mic_unsubscribe(uint64_t id, uint32_t slot) = 0;
  // The description of the running capture's microphone; none while nothing runs.
  virtual std::optional<collect::DeviceInfo> capture_info() = 0;
  // Starts the capture (permission checked) unless it runs; the capture's error text otherwise.
  virtual std::expected<void, std::string> mic_checked_start() = 0;
};

}  // namespace vz::backend
