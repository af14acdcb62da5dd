// The virtual microphone "Vesmor Microphone": one input device whose samples come from the
// microphone ring. Its clock is the host clock counted in ring frames: device sample time s is
// ring frame anchor + s, so the device and the ring never drift apart.
//
// This library knows no sound server. An adaptor (the ALSA module, or a simulated host in tests)
// drives it the way an audio server drives a device: start and stop of I/O per client, rate and
// format changes, zero time stamps, and input reads at sample times.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vz/mic/driver_log.h"
#include "vz/mic/feed.h"

namespace vz::mic {

// Host ticks now (CLOCK_MONOTONIC nanoseconds in the product; a fake clock in tests).
using HostClock = std::function<uint64_t()>;

// Linear PCM stream format, laid out like an audio stream description.
struct StreamFormat {
  double sample_rate = 0;
  uint32_t format_id = 0x6C70636D;  // 'lpcm'
  uint32_t format_flags = 0;        // 1 float, 8 packed
  uint32_t bytes_per_packet = 0;
  uint32_t frames_per_packet = 0;
  uint32_t bytes_per_frame = 0;
  uint32_t channels_per_frame = 0;
  uint32_t bits_per_channel = 0;
  bool operator==(const StreamFormat&) const = default;
};

inline constexpr uint32_t kFormatFlagFloat = 1;
inline constexpr uint32_t kFormatFlagPacked = 8;

// 32-bit float, packed, mono at the given rate: the only format the device ever uses.
StreamFormat float_mono(double rate);

struct DeviceParameters {
  const char* name;
  const char* manufacturer;
  const char* device_uid;
  const char* model_uid;
  uint32_t sample_rate;
  uint32_t channel_count;
  uint32_t latency;
  uint32_t safety_offset;
  uint32_t zero_timestamp_period;
  bool can_be_default;
  bool can_be_default_for_system_sounds;
};

inline constexpr DeviceParameters kDeviceParameters{
    "Vesmor Microphone",
    "Vesmor",
    "7C023A59-0F24-4D4C-AACE-6B8AA4A784FE",  // fixed: the app finds the device by it
    "com.vesmor.desktop.mic.model",
    48000,
    1,
    0,
    96,
    16384,
    true,
    false,
};

inline constexpr double kAvailableRates[] = {48000, 44100};

enum class Direction { kInput, kOutput };

struct StreamParameters {
  Direction direction;
  uint32_t starting_channel;
  uint32_t latency;
  StreamFormat format;
};

StreamParameters stream_parameters();
// Available physical and virtual formats: float mono at 48000 Hz, then at 44100 Hz.
std::vector<StreamFormat> available_formats();

// The device's 'vzst' property: a read-only status text.
inline constexpr uint32_t kStatusProperty = 0x767A7374;

class VesmorDevice;

class VesmorStream {
 public:
  explicit VesmorStream(StreamParameters parameters);
  virtual ~VesmorStream();

  // Only the requested rate counts: both formats become float mono at that rate, then the rate
  // callback (if set) hears the rate. Returns 0.
  virtual int SetPhysicalFormatImpl(const StreamFormat& format);
  virtual int SetVirtualFormatImpl(const StreamFormat& format);

  // The plain setters underneath, which never call the rate callback.
  void SetPhysicalFormatBase(const StreamFormat& format);
  void SetVirtualFormatBase(const StreamFormat& format);
  StreamFormat physical_format() const;
  StreamFormat virtual_format() const;

  void set_rate_callback(std::function<void(double)> callback);
  void set_available_formats(std::vector<StreamFormat> formats);
  std::vector<StreamFormat> available_physical_formats() const;

 private:
  int set_rate_from(const StreamFormat& format);
  mutable std::mutex mutex_;
  StreamParameters parameters_;
  StreamFormat physical_;
  StreamFormat virtual_;
  std::vector<StreamFormat> available_;
  std::function<void(double)> rate_callback_;
};

class VesmorDevice {
 public:
  VesmorDevice(DeviceParameters parameters, HostClock clock, const Feed& feed, DriverLog log);
  virtual ~VesmorDevice();

  // ceil(rate x 2 ms) frames: 96 at 48000 Hz, 89 at 44100 Hz.
  virtual uint32_t GetSafetyOffset() const;
  // Through the device: the rate changes, then the stream's formats follow without calling back.
  virtual int SetNominalSampleRateImpl(double rate);
  // The first client (start_count 0) sets the anchor to the ring frame of now.
  virtual int StartIOImpl(uint32_t client_id, uint32_t start_count);
  virtual int StopIOImpl(uint32_t client_id, uint32_t start_count);
  // The latest zero time stamp: a whole multiple of the period, with the host time of its frame.
  virtual int GetZeroTimeStampImpl(uint32_t client_id, double* sample_time, uint64_t* host_time, uint64_t* seed);

  void RateChanged(double rate);
  std::string GetStatus() const;

  double nominal_sample_rate() const;
  std::vector<double> available_sample_rates() const;
  void set_available_sample_rates(std::vector<double> rates);
  uint32_t zero_timestamp_period() const { return parameters_.zero_timestamp_period; }
  uint32_t io_clients() const { return io_clients_.load(); }
  const Feed& feed() const { return feed_; }
  uint64_t now_ticks() const { return clock_(); }

  std::shared_ptr<VesmorStream> stream;
  std::atomic<uint32_t> rate{0};
  std::atomic<int64_t> anchor{0};
  std::atomic<uint64_t> seed{1};

 private:
  const DeviceParameters parameters_;
  const HostClock clock_;
  const Feed& feed_;
  const DriverLog log_;
  mutable std::mutex mutex_;  // the base's nominal rate and rate list
  double nominal_rate_;
  std::vector<double> available_rates_;
  std::atomic<uint32_t> io_clients_{0};
};

// Control and I/O requests of the audio host.
class Handler {
 public:
  Handler(VesmorDevice* device, Feed* feed) : device_(device), feed_(feed) {}
  // Input starts for the first client / stops after the last one.
  int OnStartIO();
  void OnStopIO();
  // Fills the whole buffer: ring frames anchor + time_stamp onward where valid, 0.0 elsewhere.
  // Just after a reconnection, a read the new ring can't fill whole comes from the ring before
  // when that one holds more of it (see Feed). Real-time safe: atomics and at most three ring reads.
  void OnReadClientInput(uint32_t client_id, const VesmorStream* stream, double zero_time_stamp, double time_stamp,
                         void* buffer, uint32_t bytes);

 private:
  VesmorDevice* device_;  // not owned; outlives the handler
  Feed* feed_;
};

struct Driver {
  std::shared_ptr<VesmorDevice> device;
  std::shared_ptr<VesmorStream> stream;
  std::unique_ptr<Handler> handler;
};

// Builds the device, its stream and handler on the given clock and feed.
std::unique_ptr<Driver> Create(HostClock clock, Feed& feed, DriverLog log = system_driver_log);

// The process's one driver on the host clock and TheFeed(), created on first call.
Driver& TheDriver();

}  // namespace vz::mic
