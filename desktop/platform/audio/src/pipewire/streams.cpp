// The PipeWire host's own streams: capture from an input device and playback to the default
// output, each run on the loop thread with its callback.
#include "pipewire/host.h"

#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "vz/audio/capture_timeline.h"
#include "vz/audio/pipewire_host.h"

namespace vz::audio::pipewire {

namespace {

struct StreamUnit final : Unit {
  std::shared_ptr<PipeWireHost> host;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  InputCallback input;
  RenderCallback render;
  double rate = 0;
  uint32_t channels = 1;
  pw_stream_state state = PW_STREAM_STATE_CONNECTING;
  std::string error;
  std::vector<AudioBuffer> buffers;  // sized at start: the render path allocates nothing
  CaptureTimeline timeline;          // capture: when each buffer's first sample was heard
  ~StreamUnit() override;
};

int nothing(spa_loop*, bool, uint32_t, const void*, size_t, void*) { return 0; }

// Both kinds of stream run their process call on PipeWire's data thread (the callbacks take no
// lock and allocate nothing). Without that, every cycle's call is queued from the data thread to
// the loop thread, and this PipeWire's queue takes one writer at a time: a second thread queueing
// to the loop beside it could lose its entry, as waiting there for a closed stream's calls did (a
// capture closed while another captured waited forever), and a call still queued when its stream
// was destroyed ran on the freed stream.
//
// Closing a stream disconnects it, which takes its node out of the data thread's graph before it
// returns, so no call is under way or comes after; the data loop's queue is then waited out
// for anything else it holds for the stream, and the stream destroyed. Any thread may close,
// the loop thread too (a host listener letting its unit go): the data loop's queue is written
// only under the loop's lock, by the loop thread or a closing thread, one at a time.
void close_stream(const std::shared_ptr<PipeWireHost>& host, pw_stream* stream) {
  pw_thread_loop* loop = host->loop();
  pw_loop* data_loop = pw_data_loop_get_loop(pw_context_get_data_loop(pw_core_get_context(pw_stream_get_core(stream))));
  pw_thread_loop_lock(loop);
  pw_stream_disconnect(stream);
  pw_loop_invoke(data_loop, nothing, SPA_ID_INVALID, nullptr, 0, true, nullptr);
  pw_stream_destroy(stream);
  pw_thread_loop_unlock(loop);
}

StreamUnit::~StreamUnit() {
  if (stream != nullptr) close_stream(host, stream);
}

void stream_state_event(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* unit = static_cast<StreamUnit*>(data);
  unit->state = state;
  if (error != nullptr) unit->error = error;
  pw_thread_loop_signal(unit->host->loop(), false);
}

void capture_process(void* data) {
  auto* unit = static_cast<StreamUnit*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(unit->stream);
  if (b == nullptr) return;
  spa_buffer* buf = b->buffer;
  if (buf->n_datas > 0 && buf->datas[0].data != nullptr && buf->datas[0].chunk != nullptr) {
    const spa_data& d = buf->datas[0];  // the device's first channel
    const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
    const uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
    const auto* frames = reinterpret_cast<const float*>(static_cast<const uint8_t*>(d.data) + offset);
    const std::size_t n = size / sizeof(float);
    // Without the graph's time (this PipeWire gives none to a stream processed on its data
    // thread), the buffer ended about when it is handed over.
    double estimate_ns = static_cast<double>(host_now_ns()) - n * 1e9 / unit->rate;
    std::optional<double> graph_s;
    pw_time time{};
    if (pw_stream_get_time_n(unit->stream, &time, sizeof time) == 0 && time.now > 0 && time.rate.denom > 0) {
      // now: when this graph cycle began; delay: how long ago the newest sample left the device.
      const double delay_ns = static_cast<double>(time.delay) * 1e9 * time.rate.num / time.rate.denom;
      estimate_ns = static_cast<double>(time.now) - std::max(0.0, delay_ns) - n * 1e9 / unit->rate;
      graph_s = static_cast<double>(time.ticks) * time.rate.num / time.rate.denom;
    }
    const std::optional<uint64_t> start = unit->timeline.place(estimate_ns, graph_s, n, unit->rate);
    unit->input(std::span<const float>(frames, n), start);
  }
  pw_stream_queue_buffer(unit->stream, b);
}

void playback_process(void* data) {
  auto* unit = static_cast<StreamUnit*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(unit->stream);
  if (b == nullptr) return;
  spa_buffer* buf = b->buffer;
  uint32_t frames = UINT32_MAX;
  const uint32_t count = std::min<uint32_t>(buf->n_datas, static_cast<uint32_t>(unit->buffers.size()));
  for (uint32_t i = 0; i < count; ++i) {
    unit->buffers[i] = {static_cast<float*>(buf->datas[i].data), buf->datas[i].maxsize};
    frames = std::min(frames, buf->datas[i].maxsize / 4);
  }
  if (count == 0 || frames == UINT32_MAX) frames = 0;
  if (b->requested > 0) frames = std::min<uint64_t>(frames, b->requested);
  for (uint32_t i = 0; i < count; ++i)
    if (unit->buffers[i].data != nullptr) std::fill_n(unit->buffers[i].data, frames, 0.0f);
  unit->render(frames, unit->buffers.data(), count);
  for (uint32_t i = 0; i < count; ++i) {
    buf->datas[i].chunk->offset = 0;
    buf->datas[i].chunk->stride = 4;
    buf->datas[i].chunk->size = frames * 4;
  }
  pw_stream_queue_buffer(unit->stream, b);
}

const pw_stream_events kCaptureEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = stream_state_event;
  e.process = capture_process;
  return e;
}();
const pw_stream_events kPlaybackEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = stream_state_event;
  e.process = playback_process;
  return e;
}();

// Connects the unit's stream and waits at most 2 s for it to settle.
std::expected<void, core::Error> connect_stream(pw_thread_loop* loop, StreamUnit& unit, spa_direction direction,
                                                const std::string& step) {
  uint8_t pod_buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_buffer, sizeof pod_buffer);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32P;
  info.rate = static_cast<uint32_t>(std::llround(unit.rate));
  info.channels = unit.channels;
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  const int connected = pw_stream_connect(
      unit.stream, direction, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
      params, 1);
  if (connected < 0) return os_status_error(connected, step);
  timespec deadline{};
  pw_thread_loop_get_time(loop, &deadline, static_cast<int64_t>(kConnectWaitSec) * SPA_NSEC_PER_SEC);
  while (unit.state == PW_STREAM_STATE_CONNECTING || unit.state == PW_STREAM_STATE_UNCONNECTED) {
    if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) return os_status_error(-ETIMEDOUT, step);
  }
  if (unit.state == PW_STREAM_STATE_ERROR) return os_status_error(-EIO, step);
  return {};
}

pw_properties* stream_props(const char* category) {
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, category,
                                           PW_KEY_MEDIA_ROLE, "Communication", PW_KEY_APP_ID,
                                           std::string(kOwnApplicationId).c_str(), PW_KEY_APP_NAME, "Vesmor", nullptr);
  return props;
}

}  // namespace

std::expected<std::unique_ptr<Unit>, std::string> PipeWireHost::start_input(DeviceId device, double rate,
                                                                            InputCallback callback) {
  const std::string step = "the capture stream";
  if (!reachable()) return std::unexpected(os_status_error(-ECONNREFUSED, step).error().message);
  auto unit = std::make_unique<StreamUnit>();
  unit->host = shared_from_this();
  unit->input = std::move(callback);
  unit->rate = rate;
  Lock lock(loop_);
  auto found = nodes_.find(device);
  if (found == nodes_.end()) return std::unexpected(os_status_error(-ENODEV, step).error().message);
  unit->channels = std::max<uint32_t>(1, channel_count(found->second->data.props, found->second->data.outputs));
  pw_properties* props = stream_props("Capture");
  pw_properties_set(props, PW_KEY_TARGET_OBJECT, prop(found->second->data.props, "node.name").c_str());
  pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
  unit->stream = pw_stream_new(core_, "Vesmor capture", props);
  if (unit->stream == nullptr) return std::unexpected(os_status_error(-errno, step).error().message);
  pw_stream_add_listener(unit->stream, &unit->listener, &kCaptureEvents, unit.get());
  // On failure the unit closes its stream once the lock is let go.
  if (auto connected = connect_stream(loop_, *unit, PW_DIRECTION_INPUT, step); !connected)
    return std::unexpected(std::move(connected.error().message));
  return unit;
}

std::expected<OutputDevice, std::string> PipeWireHost::output_format() {
  std::optional<OutputDevice> output = default_output();
  if (!output) return std::unexpected(std::string("no default output unit"));
  return *output;
}

std::expected<std::unique_ptr<Unit>, std::string> PipeWireHost::start_output(double rate, uint32_t channels,
                                                                             RenderCallback render) {
  const std::string step = "the playback stream";
  if (!reachable()) return std::unexpected(std::string("no default output unit"));
  auto unit = std::make_unique<StreamUnit>();
  unit->host = shared_from_this();
  unit->render = std::move(render);
  unit->rate = rate;
  unit->channels = std::max<uint32_t>(1, channels);
  unit->buffers.resize(unit->channels);
  Lock lock(loop_);
  unit->stream = pw_stream_new(core_, "Vesmor monitor", stream_props("Playback"));
  if (unit->stream == nullptr) return std::unexpected(os_status_error(-errno, step).error().message);
  pw_stream_add_listener(unit->stream, &unit->listener, &kPlaybackEvents, unit.get());
  if (auto connected = connect_stream(loop_, *unit, PW_DIRECTION_OUTPUT, step); !connected)
    return std::unexpected(std::move(connected.error().message));
  return unit;
}

}  // namespace vz::audio::pipewire
