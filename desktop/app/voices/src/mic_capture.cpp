#include "vz/voices/mic_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <vector>

#include "vz/audio/pipewire_host.h"
#include "vz/core/thread.h"

namespace vz::voices {

using audio::AudioHost;
using audio::InputDevice;

namespace {

uint64_t frames_to_ns(uint64_t frames, uint32_t rate) {
  if (rate == 0) return 0;
  return static_cast<uint64_t>(std::llround(static_cast<double>(frames) * 1e9 / rate));
}

struct Slot {
  std::mutex mutex;  // over `capture`; taken before `subscribers_mutex`
  std::unique_ptr<MicCapture> capture;
  std::mutex subscribers_mutex;
  std::vector<std::pair<uint64_t, MicCallback>> subscribers;
  uint64_t next_id = 0;
  // Subscribers being removed: the fan-out skips them while their removal waits for the list.
  std::mutex leaving_mutex;
  std::vector<uint64_t> leaving;
};

Slot& slot_at(uint32_t slot) {
  static Slot slots[MIC_SLOTS];
  return slots[slot % MIC_SLOTS];
}

std::mutex& choice_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::string>& mic_choice() {
  static std::optional<std::string> choice;
  return choice;
}

bool is_leaving(Slot& slot, uint64_t id) {
  std::lock_guard lock(slot.leaving_mutex);
  return std::find(slot.leaving.begin(), slot.leaving.end(), id) != slot.leaving.end();
}

void fan_out(Slot& slot, const MicEvent& event) {
  std::lock_guard lock(slot.subscribers_mutex);
  for (auto& [id, callback] : slot.subscribers)
    if (!is_leaving(slot, id)) callback(event);
}

void store_info(CaptureInfo& info, const std::optional<MicInfo>& value) {
  std::lock_guard lock(info.mutex);
  info.info = value;
}

bool same_device(const InputDevice& a, const InputDevice& b) { return a.id == b.id && a.uid == b.uid; }

// The thread's state between iterations.
struct CaptureRun {
  std::shared_ptr<AudioHost> host;
  std::shared_ptr<CaptureQueue> queue;
  std::shared_ptr<CaptureControl> control;
  std::shared_ptr<CaptureInfo> info;
  MicCallback callback;
  std::optional<InputUnit> unit;
  std::optional<InputDevice> device;
};

void announce(CaptureRun& run, const std::optional<MicInfo>& value) {
  store_info(*run.info, value);
  run.callback(MicEvent{backend::MicDescription{value}});
}

void rebuild(CaptureRun& run) {
  run.control->output_changed.exchange(false);
  run.control->device.store(0);
  if (run.unit) dispose_input_unit(*run.unit);
  run.unit.reset();
  run.device.reset();
  run.queue->discard_all();
  if (std::optional<InputDevice> device = choose_device(*run.host)) {
    auto built = build_input_unit(*run.host, *device, run.queue);
    if (built) {
      run.unit = std::move(*built);
      run.device = device;
      run.control->device.store(device->id);
    } else {
      std::fprintf(stderr, "[vz-collect] mic: %s\n", built.error().c_str());
    }
  }
  announce(run, run.device ? std::optional(describe_device(*run.host, *run.device)) : std::nullopt);
}

void capture_thread(CaptureRun run) {
  std::weak_ptr<CaptureControl> weak = run.control;
  const uint64_t listener = run.host->add_listener([weak](audio::HostChange change, audio::DeviceId device) {
    auto control = weak.lock();
    if (!control) return;
    switch (change) {
      case audio::HostChange::kDefaultOutput: control->output_changed.store(true); break;
      case audio::HostChange::kDeviceList: control->devices_changed.store(true); break;
      case audio::HostChange::kNominalRate:
        if (device == 0 || device != control->device.load()) return;
        control->restart.store(true);
        break;
      case audio::HostChange::kDefaultInput: control->restart.store(true); break;
    }
    wake_capture(*control);
  });
  std::optional<MicInfo> first;
  {
    std::lock_guard lock(run.info->mutex);
    first = run.info->info;
  }
  run.callback(MicEvent{backend::MicDescription{first}});
  while (!run.control->stop_requested.load(std::memory_order_acquire)) {
    if (run.control->devices_changed.exchange(false)) {
      const std::optional<InputDevice> found = choose_device(*run.host);
      if (run.unit ? (!found || !run.device || !same_device(*found, *run.device)) : found.has_value())
        run.control->restart.store(true);
    }
    if (run.control->restart.exchange(false)) {
      rebuild(run);
    } else if (run.control->output_changed.exchange(false)) {
      announce(run, run.device ? std::optional(describe_device(*run.host, *run.device)) : std::nullopt);
    }
    std::optional<CaptureEntry> entry = run.queue->wait_pop(std::chrono::milliseconds(250));
    if (!entry || entry->buffer < 0) continue;
    if (run.control->restart.load() || !run.unit || run.control->stop_requested.load(std::memory_order_acquire)) {
      run.queue->give_back(entry->buffer);
      continue;
    }
    std::vector<float>& samples = run.queue->buffer(entry->buffer);
    MicChunk chunk{std::move(samples), entry->host_time_ns, entry->latency_ns, entry->rate};
    chunk.samples.resize(entry->frames);  // shrinking: no allocation
    MicEvent event{std::move(chunk)};
    run.callback(event);
    samples = std::move(std::get<MicChunk>(event).samples);
    samples.resize(CaptureQueue::kBufferFrames);
    run.queue->give_back(entry->buffer);
  }
  run.control->device.store(0);
  if (run.unit) dispose_input_unit(*run.unit);
  {
    std::lock_guard lock(run.control->wake_mutex);
    run.control->wake_sender.reset();
  }
  run.host->remove_listener(listener);
  run.queue->close();
  run.queue->discard_all();
}

}  // namespace

MicCapture::~MicCapture() {
  if (control) {
    control->stop_requested.store(true, std::memory_order_release);
    wake_capture(*control);
  }
  if (thread.joinable()) thread.join();
}

void input_callback(InputContext& context, std::span<const float> frames, std::optional<uint64_t> host_time_ns) {
  const uint64_t now = audio::host_now_ns();
  const uint64_t span_ns = frames_to_ns(frames.size(), context.rate);
  const uint64_t start = host_time_ns ? *host_time_ns : (now > span_ns ? now - span_ns : 0);
  std::size_t offset = 0;
  do {
    const auto count =
        static_cast<uint32_t>(std::min<std::size_t>(frames.size() - offset, CaptureQueue::kBufferFrames));
    const std::optional<int32_t> buffer = context.queue->take_buffer();
    if (!buffer) return;  // every buffer is queued: the chunk is dropped
    std::copy_n(frames.data() + offset, count, context.queue->buffer_data(*buffer));
    const uint64_t time = start + frames_to_ns(offset, context.rate);
    context.queue->offer(
        {*buffer, count, time > context.latency_ns ? time - context.latency_ns : 0, context.latency_ns, context.rate});
    offset += count;
  } while (offset < frames.size());
}

std::vector<InputDevice> capture_devices(AudioHost& host) {
  std::vector<InputDevice> devices = host.input_devices();
  std::erase_if(devices, [](const InputDevice& d) { return d.uid == audio::kVirtualMicUid || d.input_channels == 0; });
  return devices;
}

std::optional<InputDevice> choose_device(AudioHost& host) {
  std::optional<std::string> choice;
  {
    std::lock_guard lock(choice_mutex());
    choice = mic_choice();
  }
  const std::vector<InputDevice> devices = capture_devices(host);
  if (choice) {
    for (const InputDevice& d : devices)
      if (d.uid == *choice) return d;
  }
  if (const std::optional<audio::DeviceId> fallback = host.default_input(); fallback && *fallback != 0) {
    for (const InputDevice& d : host.input_devices())
      if (d.id == *fallback && d.uid != audio::kVirtualMicUid) return d;
  }
  for (const InputDevice& d : devices)
    if (d.transport == "built-in") return d;
  if (!devices.empty()) return devices.front();
  return std::nullopt;
}

MicInfo describe_device(AudioHost& host, const InputDevice& device) {
  MicInfo info{device.name, device.transport, "", "other"};
  if (const std::optional<audio::OutputDevice> output = host.default_output()) {
    info.output = output->name;
    info.output_transport = output->transport;
  }
  return info;
}

std::expected<InputUnit, std::string> build_input_unit(AudioHost& host, const InputDevice& device,
                                                       std::shared_ptr<CaptureQueue> queue) {
  const auto format = host.input_format(device.id);
  if (!format) return std::unexpected(format.error());
  const double rate = format->rate > 0 ? format->rate : device.nominal_rate;
  if (!(rate > 0) || format->channels == 0) return std::unexpected(std::string(kNoInputFormat));
  auto context = std::make_unique<InputContext>();
  context->queue = std::move(queue);
  context->rate = static_cast<uint32_t>(std::llround(rate));
  context->latency_ns = static_cast<uint64_t>(std::llround(device.latency_frames * 1e9 / rate));
  InputContext* raw = context.get();
  auto unit = host.start_input(device.id, rate, [raw](std::span<const float> frames, std::optional<uint64_t> time) {
    input_callback(*raw, frames, time);
  });
  if (!unit) return std::unexpected(unit.error());
  return InputUnit{std::move(context), std::move(*unit)};
}

void dispose_input_unit(InputUnit& unit) {
  unit.unit.reset();
  unit.context.reset();
}

void wake_capture(CaptureControl& control) {
  std::lock_guard lock(control.wake_mutex);
  if (control.wake_sender) control.wake_sender->offer(CaptureEntry{});
}

std::expected<std::unique_ptr<MicCapture>, std::string> start_capture(std::shared_ptr<AudioHost> host,
                                                                      MicCallback callback) {
  const std::optional<InputDevice> device = choose_device(*host);
  if (!device) return std::unexpected(std::string(kNoMicrophone));
  auto queue = std::make_shared<CaptureQueue>();
  auto control = std::make_shared<CaptureControl>();
  control->wake_sender = queue;
  auto unit = build_input_unit(*host, *device, queue);
  if (!unit) return std::unexpected(unit.error());
  control->device.store(device->id);
  auto info = std::make_shared<CaptureInfo>();
  info->info = describe_device(*host, *device);
  auto capture = std::make_unique<MicCapture>();
  capture->control = control;
  capture->info = info;
  CaptureRun run{host, queue, control, info, std::move(callback), std::move(*unit), device};
  try {
    capture->thread = vz::core::start_named_thread(
        "vz-mic", [run = std::move(run)](std::stop_token) mutable { capture_thread(std::move(run)); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return capture;
}

std::expected<uint64_t, std::string> mic_subscribe(uint32_t slot_number, MicCallback callback) {
  Slot& slot = slot_at(slot_number);
  std::lock_guard slot_lock(slot.mutex);
  uint64_t id = 0;
  {
    std::lock_guard lock(slot.subscribers_mutex);
    id = slot.next_id++;
    if (slot.capture) {
      std::optional<MicInfo> current;
      {
        std::lock_guard info_lock(slot.capture->info->mutex);
        current = slot.capture->info->info;
      }
      callback(MicEvent{backend::MicDescription{current}});
    }
    slot.subscribers.emplace_back(id, std::move(callback));
  }
  if (!slot.capture) {
    auto started = start_capture(audio::process_audio_host(), [&slot](const MicEvent& event) { fan_out(slot, event); });
    if (!started) {
      std::lock_guard lock(slot.subscribers_mutex);
      std::erase_if(slot.subscribers, [id](const auto& entry) { return entry.first == id; });
      return std::unexpected(started.error());
    }
    slot.capture = std::move(*started);
  }
  return id;
}

std::optional<uint64_t> mic_join(uint32_t slot_number, MicCallback callback) {
  Slot& slot = slot_at(slot_number);
  std::lock_guard slot_lock(slot.mutex);
  if (!slot.capture) return std::nullopt;
  std::lock_guard lock(slot.subscribers_mutex);
  const uint64_t id = slot.next_id++;
  std::optional<MicInfo> current;
  {
    std::lock_guard info_lock(slot.capture->info->mutex);
    current = slot.capture->info->info;
  }
  callback(MicEvent{backend::MicDescription{current}});
  slot.subscribers.emplace_back(id, std::move(callback));
  return id;
}

void mic_unsubscribe(uint32_t slot_number, uint64_t id) {
  if (slot_number >= MIC_SLOTS) return;
  Slot& slot = slot_at(slot_number);
  {
    // From here on the subscriber hears nothing, even while a callback holds the list.
    std::lock_guard leaving(slot.leaving_mutex);
    slot.leaving.push_back(id);
  }
  std::lock_guard slot_lock(slot.mutex);
  bool empty = false;
  {
    std::lock_guard lock(slot.subscribers_mutex);
    std::erase_if(slot.subscribers, [id](const auto& entry) { return entry.first == id; });
    empty = slot.subscribers.empty();
  }
  {
    std::lock_guard leaving(slot.leaving_mutex);
    std::erase(slot.leaving, id);
  }
  if (empty) slot.capture.reset();  // stops, wakes and joins
}

std::optional<MicInfo> capture_info(uint32_t slot_number) {
  Slot& slot = slot_at(slot_number);
  std::lock_guard slot_lock(slot.mutex);
  if (!slot.capture) return std::nullopt;
  std::lock_guard lock(slot.capture->info->mutex);
  return slot.capture->info->info;
}

bool slot_running(uint32_t slot_number) {
  Slot& slot = slot_at(slot_number);
  std::lock_guard slot_lock(slot.mutex);
  return slot.capture != nullptr;
}

void set_microphone(std::optional<std::string> uid) {
  if (uid && *uid == "default") uid.reset();
  {
    std::lock_guard lock(choice_mutex());
    mic_choice() = std::move(uid);
  }
  for (uint32_t s = 0; s < MIC_SLOTS; ++s) {
    Slot& slot = slot_at(s);
    std::lock_guard slot_lock(slot.mutex);
    if (!slot.capture) continue;
    slot.capture->control->restart.store(true);
    wake_capture(*slot.capture->control);
  }
}

}  // namespace vz::voices
