#pragma once
// The shared microphone capture: two capture slots, each with any number of subscribers and at
// most one running capture whose "vz-mic" thread hands every event to them in order. The capture
// starts with a slot's first subscriber and stops when the last one leaves.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "vz/audio/audio_host.h"
#include "vz/backend/mic_capture.h"
#include "vz/voices/capture_queue.h"

namespace vz::voices {

using backend::MicCallback;
using backend::MicChunk;
using backend::MicEvent;
using MicInfo = collect::DeviceInfo;  // name, transport, default output's name and transport

inline constexpr uint32_t MIC_SLOTS = 2;
inline constexpr std::string_view kNoMicrophone = "no microphone";
inline constexpr std::string_view kNoInputFormat = "the input has no format";

// Shared by the capture thread, the host's listener and whoever stops or restarts the capture.
struct CaptureControl {
  std::mutex wake_mutex;
  std::shared_ptr<CaptureQueue> wake_sender;  // cleared by the thread when it ends
  std::atomic<bool> restart{false};
  std::atomic<bool> devices_changed{false};
  std::atomic<bool> output_changed{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<audio::DeviceId> device{0};  // the device whose rate changes restart the capture
};

struct CaptureInfo {
  std::mutex mutex;
  std::optional<MicInfo> info;
};

// One running capture; destroying it stops and joins its thread.
struct MicCapture {
  std::shared_ptr<CaptureControl> control;
  std::shared_ptr<CaptureInfo> info;
  std::jthread thread;
  ~MicCapture();
};

// The input unit's callback context: where chunks go, with the device's latency and the rate.
struct InputContext {
  std::shared_ptr<CaptureQueue> queue;
  uint64_t latency_ns = 0;
  uint32_t rate = 0;
};
// The input callback: copies the frames into pool buffers (split when longer than one) and offers
// them to the queue. Allocates nothing, takes no lock, never waits.
void input_callback(InputContext& context, std::span<const float> frames, std::optional<uint64_t> host_time_ns);

// The unit is declared last so that it is destroyed first: its callback uses the context.
struct InputUnit {
  std::unique_ptr<InputContext> context;
  std::unique_ptr<audio::Unit> unit;
};
std::expected<InputUnit, std::string> build_input_unit(audio::AudioHost& host, const audio::InputDevice& device,
                                                       std::shared_ptr<CaptureQueue> queue);
// Stops the unit first, then frees its context.
void dispose_input_unit(InputUnit& unit);

// The input devices the capture may use, in the host's order: not the virtual microphone, with
// at least one input channel.
std::vector<audio::InputDevice> capture_devices(audio::AudioHost& host);
std::optional<audio::InputDevice> choose_device(audio::AudioHost& host);
MicInfo describe_device(audio::AudioHost& host, const audio::InputDevice& device);

void wake_capture(CaptureControl& control);
std::expected<std::unique_ptr<MicCapture>, std::string> start_capture(std::shared_ptr<audio::AudioHost> host,
                                                                      MicCallback callback);

// Slots. Callers of this program use slot 1 for the virtual microphone's feed and slot 0 for the
// recorder.
std::expected<uint64_t, std::string> mic_subscribe(uint32_t slot, MicCallback callback);
void mic_unsubscribe(uint32_t slot, uint64_t id);
// The running capture's current description; none when the slot has no capture.
std::optional<MicInfo> capture_info(uint32_t slot);
bool slot_running(uint32_t slot);
// Subscribes only when the slot's capture already runs (the late subscriber's Info first).
std::optional<uint64_t> mic_join(uint32_t slot, MicCallback callback);

// The user's microphone (none or "default": the system default); restarts running captures.
void set_microphone(std::optional<std::string> uid);

// The backend's port over slot 0.
std::shared_ptr<backend::SharedMicCapture> product_mic_capture();

}  // namespace vz::voices
