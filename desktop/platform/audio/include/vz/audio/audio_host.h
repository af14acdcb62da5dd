#pragma once
// The audio host: what the capture, the microphone list and the output monitor need of the
// system's audio server. Two backends: PipeWire (the product) and a file backend driven by a JSON
// fixture (tools and tests). Host time is CLOCK_MONOTONIC in nanoseconds.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vz/audio/process_list.h"
#include "vz/core/error.h"

namespace vz::audio {

using DeviceId = uint32_t;  // 0: no device

struct InputDevice {
  DeviceId id = 0;
  std::string uid;
  std::string name;
  std::string transport;  // "built-in", "usb", "bluetooth", "virtual" or "other"
  uint32_t input_channels = 0;
  double nominal_rate = 0;
  uint32_t latency_frames = 0;
};

struct OutputDevice {
  std::string name;
  std::string transport;
  double rate = 0;  // 0: unknown
  uint32_t channels = 0;
};

// The device side of an input: its rate (0 when unknown) and channel count.
struct InputFormat {
  double rate = 0;
  uint32_t channels = 0;
};

enum class HostChange { kDefaultInput, kDefaultOutput, kDeviceList, kNominalRate };
// Called on the host's notification thread; `device` names the device for nominal_rate.
using HostListener = std::function<void(HostChange change, DeviceId device)>;

// Called on the host's I/O thread with one block of mono frames (the device's first channel) and,
// when the host knows it, the time of the block's first frame as the host saw it. Must not block.
using InputCallback = std::function<void(std::span<const float> frames, std::optional<uint64_t> host_time_ns)>;

// One output buffer (one channel, planar). `data` may be null.
struct AudioBuffer {
  float* data = nullptr;
  uint32_t bytes = 0;
};
// Fills the buffers (an absent list: null with count 0) with n frames; runs on the I/O thread.
using RenderCallback = std::function<int(uint32_t n, AudioBuffer* buffers, uint32_t count)>;

// A running unit; destroying it stops it and waits until no callback runs any more.
class Unit {
 public:
  virtual ~Unit() = default;
};

class AudioHost : public ProcessList {
 public:
  ~AudioHost() override = default;

  // The input devices in the host's order (the virtual microphone included).
  virtual std::vector<InputDevice> input_devices() = 0;
  virtual std::optional<DeviceId> default_input() = 0;
  virtual std::optional<OutputDevice> default_output() = 0;

  // One listener at a time per id; `remove_listener` returns once no call of it runs.
  virtual uint64_t add_listener(HostListener listener) = 0;
  virtual void remove_listener(uint64_t id) = 0;

  // The device side of `device`'s input ("the device format" failed (…) when unreadable).
  virtual std::expected<InputFormat, std::string> input_format(DeviceId device) = 0;
  // Starts capturing `device` at `rate`, mono.
  virtual std::expected<std::unique_ptr<Unit>, std::string> start_input(DeviceId device, double rate,
                                                                        InputCallback callback) = 0;

  // The default output's device-side format; "no default output unit" without one.
  virtual std::expected<OutputDevice, std::string> output_format() = 0;
  // Plays on the default output: planar float at `rate` with `channels` buffers per call.
  virtual std::expected<std::unique_ptr<Unit>, std::string> start_output(double rate, uint32_t channels,
                                                                         RenderCallback render) = 0;

  // Whether some stream reads the input device `uid` now.
  virtual bool device_is_read(const std::string& uid) = 0;
  // Linux asks no permission for the microphone: nothing to do.
  void request_access() {}
};

// The host clock: CLOCK_MONOTONIC in nanoseconds.
uint64_t host_now_ns();

// The outcome of a host step by its status: fails with "{step} failed ({status})" for a negative
// errno, succeeds for status 0.
[[nodiscard]] std::expected<void, core::Error> os_status_error(int status, std::string_view step);

// The process's host: the PipeWire backend unless another was set first (tools and tests).
std::shared_ptr<AudioHost> process_audio_host();
void set_process_audio_host(std::shared_ptr<AudioHost> host);

}  // namespace vz::audio
