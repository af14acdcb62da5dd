#pragma once
// The file backend of the audio host: devices, defaults, transports, rates, latencies and other
// processes' streams come from a JSON fixture; changes, failures and input blocks are scripted by
// the caller, or paced by a clock from a tone or given samples. Output is kept in memory.
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "vz/audio/audio_host.h"
#include "vz/audio/host_listeners.h"
#include "vz/core/json.h"

namespace vz::audio {

// Pacing for the paced mode: the clock and a sleep until a time on it (ns).
struct FileHostClock {
  std::function<uint64_t()> now = host_now_ns;
  std::function<void(uint64_t)> sleep_until;  // empty: a real sleep on CLOCK_MONOTONIC
};

struct FileProcess {
  std::optional<bool> running;
  std::optional<pid_t> pid;
  std::optional<std::string> id;
};

class FileAudioHost final : public AudioHost, public std::enable_shared_from_this<FileAudioHost> {
 public:
  // Fixture members (all optional):
  //   "devices": [{"id", "uid", "name", "transport", "channels", "rate", "latency",
  //                "format_rate", "format_channels", "format_error", "start_error"}]
  //   "default_input": id | null, "default_output": {"name", "transport", "rate", "channels"} | null,
  //   "output_error": errno, "processes": [{"running", "pid", "id"}], "read_devices": [uid],
  //   "paced": bool, "block_frames": n (480), "tone_hz": f (440)
  static std::expected<std::shared_ptr<FileAudioHost>, std::string> from_json(const core::Json& fixture);
  static std::expected<std::shared_ptr<FileAudioHost>, std::string> load(const std::filesystem::path& fixture);
  ~FileAudioHost() override;

  // AudioHost
  std::vector<InputDevice> input_devices() override;
  std::optional<DeviceId> default_input() override;
  std::optional<OutputDevice> default_output() override;
  uint64_t add_listener(HostListener listener) override;
  void remove_listener(uint64_t id) override;
  std::expected<InputFormat, std::string> input_format(DeviceId device) override;
  std::expected<std::unique_ptr<Unit>, std::string> start_input(DeviceId device, double rate,
                                                                InputCallback callback) override;
  std::expected<OutputDevice, std::string> output_format() override;
  std::expected<std::unique_ptr<Unit>, std::string> start_output(double rate, uint32_t channels,
                                                                 RenderCallback render) override;
  bool device_is_read(const std::string& uid) override;
  std::optional<std::vector<uint32_t>> process_objects() override;
  std::optional<bool> running_input(uint32_t object) override;
  std::optional<pid_t> pid(uint32_t object) override;
  std::optional<std::string> bundle_id(uint32_t object) override;

  // Scripting; each change calls the listeners on the calling thread.
  void set_default_input(std::optional<DeviceId> device);
  void set_default_output(std::optional<OutputDevice> output);
  void add_device(InputDevice device, InputFormat format);
  void remove_device(DeviceId device);
  void set_rate(DeviceId device, double rate);
  void set_processes(std::vector<FileProcess> processes);
  // The next `count` input blocks fail to render: no callback for them.
  void fail_renders(int count);
  // Hands one block to the running input unit, the calling thread acting as the I/O thread.
  // False when no input runs or the render was scripted to fail.
  bool deliver(std::span<const float> frames, std::optional<uint64_t> host_time_ns);
  // The paced input plays these samples (then silence) instead of the tone.
  void set_input_samples(std::vector<float> samples);
  void set_clock(FileHostClock clock);
  // Calls the running output's render callback for n frames into `channels` buffers of its own;
  // none when no output runs. `with_list` false passes an absent buffer list.
  std::optional<std::vector<std::vector<float>>> render(uint32_t n, bool with_list = true);
  // What the paced output played (its first channel).
  std::vector<float> played();
  // The running input's device and rate; the running output's rate and channels.
  std::optional<std::pair<DeviceId, double>> running_input() const;
  std::optional<std::pair<double, uint32_t>> running_output() const;
  // How many input units were started so far.
  int input_starts() const;

 private:
  struct Device {
    InputDevice info;
    InputFormat format;
    int format_error = 0;
    int start_error = 0;
  };
  struct Input;
  struct Output;
  FileAudioHost() = default;
  void notify(HostChange change, DeviceId device);
  void pace_input(std::stop_token stop, Input* input);
  void pace_output(std::stop_token stop, Output* output);

  mutable std::mutex mutex_;  // everything below but the listeners
  std::vector<Device> devices_;
  std::optional<DeviceId> default_input_;
  std::optional<OutputDevice> default_output_;
  int output_error_ = 0;
  std::vector<FileProcess> processes_;
  std::vector<std::string> read_devices_;
  bool paced_ = false;
  uint32_t block_frames_ = 480;
  double tone_hz_ = 440;
  std::optional<std::vector<float>> input_samples_;
  FileHostClock clock_;
  int failing_renders_ = 0;
  int input_starts_ = 0;
  Input* input_ = nullptr;
  Output* output_ = nullptr;
  std::vector<float> played_;

  HostListeners listeners_;

  friend struct FileUnitAccess;
};

}  // namespace vz::audio
