#include "vz/audio/file_host.h"

#include <time.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "vz/core/thread.h"

namespace vz::audio {

struct FileAudioHost::Input {
  DeviceId device = 0;
  double rate = 0;
  InputCallback callback;
  std::mutex call_mutex;  // held while the callback runs
  std::jthread pacer;
};

struct FileAudioHost::Output {
  double rate = 0;
  uint32_t channels = 0;
  RenderCallback render;
  std::mutex call_mutex;
  std::jthread pacer;
};

// Units hold the host alive; their destruction detaches them and waits for a running callback.
struct FileUnitAccess {
  template <class Part>
  static void detach(FileAudioHost& host, Part*& slot, Part* part) {
    {
      std::lock_guard lock(host.mutex_);
      if (slot == part) slot = nullptr;
    }
    part->pacer = {};  // requests stop and joins
    std::lock_guard wait(part->call_mutex);
  }
};

namespace {

template <class Part>
class FileUnit final : public Unit {
 public:
  FileUnit(std::shared_ptr<FileAudioHost> host, Part*& slot, std::unique_ptr<Part> part)
      : host_(std::move(host)), slot_(slot), part_(std::move(part)) {}
  ~FileUnit() override { FileUnitAccess::detach(*host_, slot_, part_.get()); }

 private:
  std::shared_ptr<FileAudioHost> host_;
  Part*& slot_;
  std::unique_ptr<Part> part_;
};

void sleep_until_ns(uint64_t deadline) {
  timespec ts{static_cast<time_t>(deadline / 1'000'000'000u), static_cast<long>(deadline % 1'000'000'000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

template <class T>
std::optional<T> optional_member(const core::Json& object, const char* key) {
  if (!object.contains(key) || object[key].is_null()) return std::nullopt;
  return object[key].get<T>();
}

OutputDevice output_from_json(const core::Json& o) {
  return {o.value("name", std::string()), o.value("transport", std::string("other")), o.value("rate", 0.0),
          o.value("channels", 0u)};
}

}  // namespace

std::expected<std::shared_ptr<FileAudioHost>, std::string> FileAudioHost::from_json(const core::Json& fixture) {
  std::shared_ptr<FileAudioHost> host(new FileAudioHost());
  try {
    if (!fixture.is_object()) return std::unexpected(std::string("audio fixture: not an object"));
    for (const core::Json& d : fixture.value("devices", core::Json::array())) {
      Device device;
      device.info.id = d.at("id").get<DeviceId>();
      device.info.uid = d.value("uid", std::string());
      device.info.name = d.value("name", std::string());
      device.info.transport = d.value("transport", std::string("other"));
      device.info.input_channels = d.value("channels", 1u);
      device.info.nominal_rate = d.value("rate", 48000.0);
      device.info.latency_frames = d.value("latency", 0u);
      device.format.rate = d.value("format_rate", device.info.nominal_rate);
      device.format.channels = d.value("format_channels", device.info.input_channels);
      device.format_error = d.value("format_error", 0);
      device.start_error = d.value("start_error", 0);
      host->devices_.push_back(std::move(device));
    }
    host->default_input_ = optional_member<DeviceId>(fixture, "default_input");
    if (fixture.contains("default_output") && !fixture["default_output"].is_null())
      host->default_output_ = output_from_json(fixture["default_output"]);
    host->output_error_ = fixture.value("output_error", 0);
    for (const core::Json& p : fixture.value("processes", core::Json::array()))
      host->processes_.push_back({optional_member<bool>(p, "running"), optional_member<pid_t>(p, "pid"),
                                  optional_member<std::string>(p, "id")});
    host->read_devices_ = fixture.value("read_devices", std::vector<std::string>());
    host->paced_ = fixture.value("paced", false);
    host->block_frames_ = std::max(1u, fixture.value("block_frames", 480u));
    host->tone_hz_ = fixture.value("tone_hz", 440.0);
  } catch (const core::Json::exception& e) {
    return std::unexpected("audio fixture: " + std::string(e.what()));
  }
  return host;
}

std::expected<std::shared_ptr<FileAudioHost>, std::string> FileAudioHost::load(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::unexpected(path.string() + ": can't be read");
  core::Json fixture = core::Json::parse(in, nullptr, false);
  if (fixture.is_discarded()) return std::unexpected(path.string() + ": not JSON");
  return from_json(fixture);
}

FileAudioHost::~FileAudioHost() = default;

std::vector<InputDevice> FileAudioHost::input_devices() {
  std::lock_guard lock(mutex_);
  std::vector<InputDevice> out;
  for (const Device& d : devices_) out.push_back(d.info);
  return out;
}

std::optional<DeviceId> FileAudioHost::default_input() {
  std::lock_guard lock(mutex_);
  return default_input_;
}

std::optional<OutputDevice> FileAudioHost::default_output() {
  std::lock_guard lock(mutex_);
  return default_output_;
}

uint64_t FileAudioHost::add_listener(HostListener listener) { return listeners_.add(std::move(listener)); }

void FileAudioHost::remove_listener(uint64_t id) { listeners_.remove(id); }

void FileAudioHost::notify(HostChange change, DeviceId device) { listeners_.notify(change, device); }

std::expected<InputFormat, std::string> FileAudioHost::input_format(DeviceId device) {
  std::lock_guard lock(mutex_);
  for (const Device& d : devices_) {
    if (d.info.id != device) continue;
    if (d.format_error != 0)
      return std::unexpected(os_status_error(d.format_error, "the device format").error().message);
    return d.format;
  }
  return std::unexpected(os_status_error(-ENODEV, "the device format").error().message);
}

std::expected<std::unique_ptr<Unit>, std::string> FileAudioHost::start_input(DeviceId device, double rate,
                                                                             InputCallback callback) {
  auto input = std::make_unique<Input>();
  input->device = device;
  input->rate = rate;
  input->callback = std::move(callback);
  Input* raw = input.get();
  {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.info.id == device; });
    if (found == devices_.end())
      return std::unexpected(os_status_error(-ENODEV, "AudioOutputUnitStart").error().message);
    if (found->start_error != 0)
      return std::unexpected(os_status_error(found->start_error, "AudioOutputUnitStart").error().message);
    input_ = raw;
    ++input_starts_;
    if (paced_) {
      raw->pacer =
          core::start_named_thread("vz-pace-input", [this, raw](std::stop_token stop) { pace_input(stop, raw); });
    }
  }
  return std::make_unique<FileUnit<Input>>(shared_from_this(), input_, std::move(input));
}

std::expected<OutputDevice, std::string> FileAudioHost::output_format() {
  std::lock_guard lock(mutex_);
  if (!default_output_) return std::unexpected(std::string("no default output unit"));
  if (output_error_ != 0) return std::unexpected(os_status_error(output_error_, "the output format").error().message);
  return *default_output_;
}

std::expected<std::unique_ptr<Unit>, std::string> FileAudioHost::start_output(double rate, uint32_t channels,
                                                                              RenderCallback render) {
  auto output = std::make_unique<Output>();
  output->rate = rate;
  output->channels = channels;
  output->render = std::move(render);
  Output* raw = output.get();
  {
    std::lock_guard lock(mutex_);
    if (!default_output_) return std::unexpected(std::string("no default output unit"));
    output_ = raw;
    if (paced_) {
      raw->pacer =
          core::start_named_thread("vz-pace-output", [this, raw](std::stop_token stop) { pace_output(stop, raw); });
    }
  }
  return std::make_unique<FileUnit<Output>>(shared_from_this(), output_, std::move(output));
}

bool FileAudioHost::device_is_read(const std::string& uid) {
  std::lock_guard lock(mutex_);
  return std::find(read_devices_.begin(), read_devices_.end(), uid) != read_devices_.end();
}

std::optional<std::vector<uint32_t>> FileAudioHost::process_objects() {
  std::lock_guard lock(mutex_);
  std::vector<uint32_t> objects;
  for (uint32_t i = 0; i < processes_.size(); ++i) objects.push_back(i + 1);
  return objects;
}

std::optional<bool> FileAudioHost::running_input(uint32_t object) {
  std::lock_guard lock(mutex_);
  if (object == 0 || object > processes_.size()) return std::nullopt;
  return processes_[object - 1].running;
}

std::optional<pid_t> FileAudioHost::pid(uint32_t object) {
  std::lock_guard lock(mutex_);
  if (object == 0 || object > processes_.size()) return std::nullopt;
  return processes_[object - 1].pid;
}

std::optional<std::string> FileAudioHost::bundle_id(uint32_t object) {
  std::lock_guard lock(mutex_);
  if (object == 0 || object > processes_.size()) return std::nullopt;
  return processes_[object - 1].id;
}

void FileAudioHost::set_default_input(std::optional<DeviceId> device) {
  {
    std::lock_guard lock(mutex_);
    default_input_ = device;
  }
  notify(HostChange::kDefaultInput, 0);
}

void FileAudioHost::set_default_output(std::optional<OutputDevice> output) {
  {
    std::lock_guard lock(mutex_);
    default_output_ = std::move(output);
  }
  notify(HostChange::kDefaultOutput, 0);
}

void FileAudioHost::add_device(InputDevice device, InputFormat format) {
  {
    std::lock_guard lock(mutex_);
    devices_.push_back({std::move(device), format});
  }
  notify(HostChange::kDeviceList, 0);
}

void FileAudioHost::remove_device(DeviceId device) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(devices_, [&](const Device& d) { return d.info.id == device; });
  }
  notify(HostChange::kDeviceList, 0);
}

void FileAudioHost::set_rate(DeviceId device, double rate) {
  {
    std::lock_guard lock(mutex_);
    for (Device& d : devices_) {
      if (d.info.id != device) continue;
      d.info.nominal_rate = rate;
      d.format.rate = rate;
    }
  }
  notify(HostChange::kNominalRate, device);
}

void FileAudioHost::set_processes(std::vector<FileProcess> processes) {
  std::lock_guard lock(mutex_);
  processes_ = std::move(processes);
}

void FileAudioHost::fail_renders(int count) {
  std::lock_guard lock(mutex_);
  failing_renders_ = count;
}

bool FileAudioHost::deliver(std::span<const float> frames, std::optional<uint64_t> host_time_ns) {
  std::unique_lock lock(mutex_);
  if (!input_) return false;
  if (failing_renders_ > 0) {
    --failing_renders_;
    return false;
  }
  std::unique_lock call(input_->call_mutex);
  Input* input = input_;
  lock.unlock();
  input->callback(frames, host_time_ns);
  return true;
}

void FileAudioHost::set_input_samples(std::vector<float> samples) {
  std::lock_guard lock(mutex_);
  input_samples_ = std::move(samples);
}

void FileAudioHost::set_clock(FileHostClock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

std::optional<std::vector<std::vector<float>>> FileAudioHost::render(uint32_t n, bool with_list) {
  std::unique_lock lock(mutex_);
  if (!output_) return std::nullopt;
  std::unique_lock call(output_->call_mutex);
  Output* output = output_;
  lock.unlock();
  std::vector<std::vector<float>> channels(output->channels, std::vector<float>(n, -1.0f));
  std::vector<AudioBuffer> list;
  for (auto& channel : channels) list.push_back({channel.data(), static_cast<uint32_t>(channel.size() * 4)});
  if (with_list)
    output->render(n, list.data(), static_cast<uint32_t>(list.size()));
  else
    output->render(n, nullptr, 0);
  return channels;
}

std::vector<float> FileAudioHost::played() {
  std::lock_guard lock(mutex_);
  return played_;
}

std::optional<std::pair<DeviceId, double>> FileAudioHost::running_input() const {
  std::lock_guard lock(mutex_);
  if (!input_) return std::nullopt;
  return std::pair{input_->device, input_->rate};
}

std::optional<std::pair<double, uint32_t>> FileAudioHost::running_output() const {
  std::lock_guard lock(mutex_);
  if (!output_) return std::nullopt;
  return std::pair{output_->rate, output_->channels};
}

int FileAudioHost::input_starts() const {
  std::lock_guard lock(mutex_);
  return input_starts_;
}

void FileAudioHost::pace_input(std::stop_token stop, Input* input) {
  std::unique_lock lock(mutex_);
  const FileHostClock clock = clock_;
  const uint32_t block = block_frames_;
  const double tone = tone_hz_;
  const std::optional<std::vector<float>> samples = input_samples_;
  lock.unlock();
  std::vector<float> buffer(block);
  uint64_t frame = 0;
  const uint64_t start = clock.now();
  while (!stop.stop_requested()) {
    for (uint32_t i = 0; i < block; ++i, ++frame) {
      if (samples)
        buffer[i] = frame < samples->size() ? (*samples)[frame] : 0.0f;
      else
        buffer[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * tone * frame / input->rate));
    }
    const uint64_t due = start + static_cast<uint64_t>(static_cast<double>(frame) * 1e9 / input->rate);
    if (clock.sleep_until)
      clock.sleep_until(due);
    else
      sleep_until_ns(due);
    if (stop.stop_requested()) break;
    std::lock_guard call(input->call_mutex);
    input->callback(buffer, clock.now() - static_cast<uint64_t>(block * 1e9 / input->rate));
  }
}

void FileAudioHost::pace_output(std::stop_token stop, Output* output) {
  std::unique_lock lock(mutex_);
  const FileHostClock clock = clock_;
  const uint32_t block = block_frames_;
  lock.unlock();
  std::vector<std::vector<float>> channels(output->channels, std::vector<float>(block));
  std::vector<AudioBuffer> list;
  for (auto& channel : channels) list.push_back({channel.data(), block * 4});
  uint64_t frame = 0;
  const uint64_t start = clock.now();
  while (!stop.stop_requested()) {
    frame += block;
    const uint64_t due = start + static_cast<uint64_t>(static_cast<double>(frame) * 1e9 / output->rate);
    if (clock.sleep_until)
      clock.sleep_until(due);
    else
      sleep_until_ns(due);
    if (stop.stop_requested()) break;
    {
      std::lock_guard call(output->call_mutex);
      output->render(block, list.data(), static_cast<uint32_t>(list.size()));
    }
    std::lock_guard keep(mutex_);
    played_.insert(played_.end(), channels[0].begin(), channels[0].end());
  }
}

}  // namespace vz::audio
