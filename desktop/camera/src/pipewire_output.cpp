#include "vz/camera/pipewire_output.h"

#include <pipewire/pipewire.h>
#include <spa/node/command.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vz/core/unique_fd.h"

namespace vz::camera {

namespace {

constexpr int kBufferCount = 8;
constexpr std::uint64_t kRetryNs = 2'000'000'000;
// How long the readers may keep every buffer before the node's buffers are set up again.
constexpr std::uint64_t kStarvedNs = 500'000'000;
// A buffer a reader still marks busy this long after it was sent, when a reader has left since,
// is taken to be the leaver's: the readers that stay give theirs back within a frame or two.
constexpr std::uint64_t kLeftBusyNs = 100'000'000;

spa_video_format spa_format_of(std::uint32_t pixel_format) {
  return pixel_format == kPixel420v ? SPA_VIDEO_FORMAT_NV12 : SPA_VIDEO_FORMAT_BGRA;
}

int stride_of(const CameraFormat& format) { return format.pixelFormat == kPixel420v ? format.width : format.width * 4; }

}  // namespace

struct PipeWireOutput::State {
  EventLoop& loop;
  Events events;
  LogSink log;
  pw_loop* pw = nullptr;
  int pw_fd = -1;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook core_listener{};
  // The session's links, to see the last one from our node go.
  pw_registry* registry = nullptr;
  spa_hook registry_listener{};
  std::map<std::uint32_t, std::uint32_t> link_outputs;  // link id -> its output node id
  pw_stream* stream = nullptr;
  spa_hook stream_listener{};
  bool streaming = false;
  bool negotiated = false;
  CameraFormat format{};
  std::uint64_t sequence = 0;
  std::vector<pw_buffer*> spare;
  // Every buffer of the stream, with when each was last sent.
  std::map<pw_buffer*, std::uint64_t> buffers;
  // When a reader last left while others stayed linked.
  std::uint64_t left_ns = 0;
  core::UniqueFd retry_fd;
  bool missing_logged = false;
  bool teardown_pending = false;
  // When a free buffer was last had, or the buffers were last set up.
  std::uint64_t last_buffer_ns = 0;
  bool starved_logged = false;

  State(EventLoop& l, Events e, LogSink g) : loop(l), events(std::move(e)), log(std::move(g)) {}

  void connect();
  void teardown();
  void schedule_retry();
  void on_state(pw_stream_state state, const char* error);
  void on_param(std::uint32_t id, const spa_pod* param);
  void on_add_buffer(pw_buffer* buffer);
  void on_remove_buffer(pw_buffer* buffer);
  void on_global(std::uint32_t id, const char* type, const spa_dict* props);
  void on_global_remove(std::uint32_t id);
  void set_streaming(bool on);
  void renew_buffers();
  pw_buffer* free_buffer();
  bool clear_stale_busy(std::uint64_t now);
};

namespace {

void on_stream_state(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  static_cast<PipeWireOutput::State*>(data)->on_state(state, error);
}

void on_stream_param(void* data, std::uint32_t id, const spa_pod* param) {
  static_cast<PipeWireOutput::State*>(data)->on_param(id, param);
}

void on_stream_add_buffer(void* data, pw_buffer* buffer) {
  static_cast<PipeWireOutput::State*>(data)->on_add_buffer(buffer);
}

void on_stream_remove_buffer(void* data, pw_buffer* buffer) {
  static_cast<PipeWireOutput::State*>(data)->on_remove_buffer(buffer);
}

const pw_stream_events kStreamEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = on_stream_state;
  events.param_changed = on_stream_param;
  events.add_buffer = on_stream_add_buffer;
  events.remove_buffer = on_stream_remove_buffer;
  return events;
}();

void on_registry_global(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                        const spa_dict* props) {
  static_cast<PipeWireOutput::State*>(data)->on_global(id, type, props);
}

void on_registry_global_remove(void* data, std::uint32_t id) {
  static_cast<PipeWireOutput::State*>(data)->on_global_remove(id);
}

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global = on_registry_global;
  events.global_remove = on_registry_global_remove;
  return events;
}();

void on_core_error(void* data, std::uint32_t id, int, int res, const char* message) {
  auto* state = static_cast<PipeWireOutput::State*>(data);
  if (id != PW_ID_CORE) return;
  state->log(std::string("PipeWire: ") + (message != nullptr ? message : "error") + " (" + spa_strerror(res) + ")");
  if (res == -EPIPE && !state->teardown_pending) {
    // The daemon went away: tear down after this callback and try again later.
    state->teardown_pending = true;
    state->loop.defer([state] {
      state->teardown_pending = false;
      state->teardown();
      state->schedule_retry();
    });
  }
}

const pw_core_events kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = on_core_error;
  return events;
}();

}  // namespace

void PipeWireOutput::State::set_streaming(bool on) {
  if (on == streaming) return;
  streaming = on;
  if (on) {
    if (events.started) events.started();
  } else if (events.stopped) {
    events.stopped();
  }
}

void PipeWireOutput::State::on_state(pw_stream_state state, const char* error) {
  if (state == PW_STREAM_STATE_ERROR && error != nullptr) log(std::string("PipeWire stream: ") + error);
  const bool was_streaming = streaming;
  set_streaming(state == PW_STREAM_STATE_STREAMING);
  if (streaming && !was_streaming) last_buffer_ns = host_time_ns();
}

void PipeWireOutput::State::on_global(std::uint32_t id, const char* type, const spa_dict* props) {
  if (type == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0 || props == nullptr) return;
  const char* output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
  if (output == nullptr) return;
  link_outputs[id] = static_cast<std::uint32_t>(std::strtoul(output, nullptr, 10));
}

// The last reader left. Buffers it still held never come back to this node (PipeWire keeps a
// source's buffers when a link goes, until the node suspends), and the next reader of the same
// format would get the same short set: set them up afresh now, while nobody is linked. A pause is
// no such sign: a reader may pause its stream and keep its link and buffers.
void PipeWireOutput::State::on_global_remove(std::uint32_t id) {
  const auto link = link_outputs.find(id);
  if (link == link_outputs.end()) return;
  const std::uint32_t node = link->second;
  link_outputs.erase(link);
  if (stream == nullptr || node != pw_stream_get_node_id(stream)) return;
  for (const auto& [other, output] : link_outputs) {
    if (output != node) continue;
    // Readers stay: setting the buffers up again would stop them for a while. What the leaver
    // still marked busy is freed instead once it is needed (see clear_stale_busy).
    left_ns = host_time_ns();
    return;
  }
  if (negotiated) renew_buffers();
}

// Suspending our own node drops its format and buffers; a linked reader then negotiates again at
// once and both sides get a full set of new buffers.
void PipeWireOutput::State::renew_buffers() {
  if (registry == nullptr || stream == nullptr) return;
  const std::uint32_t id = pw_stream_get_node_id(stream);
  if (id == SPA_ID_INVALID) return;
  auto* node = static_cast<pw_node*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
  if (node != nullptr) {
    const spa_command suspend = SPA_NODE_COMMAND_INIT(SPA_NODE_COMMAND_Suspend);
    pw_node_send_command(node, &suspend);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(node));
  }
  last_buffer_ns = host_time_ns();
}

void PipeWireOutput::State::on_add_buffer(pw_buffer* buffer) { buffers[buffer] = 0; }

void PipeWireOutput::State::on_remove_buffer(pw_buffer* buffer) {
  spare.erase(std::remove(spare.begin(), spare.end(), buffer), spare.end());
  buffers.erase(buffer);
}

// With more than one reader, a buffer goes back to the stream as soon as it is sent, and each
// reader marks it busy while it reads it; the stream hands out a busy buffer to nobody and tries
// one buffer per call. So every buffer is tried before the readers count as keeping them all.
pw_buffer* PipeWireOutput::State::free_buffer() {
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < std::max<std::size_t>(buffers.size(), 1); ++i) {
      if (pw_buffer* buffer = pw_stream_dequeue_buffer(stream)) return buffer;
    }
    if (!clear_stale_busy(host_time_ns())) return nullptr;
  }
  return nullptr;
}

// Busy marks that no reader that stays can hold: a count below zero (a reader gave back more
// than it took, as readers leaving beside others do), and one still held long after a reader
// left, on a buffer sent before it left. True when one was cleared.
bool PipeWireOutput::State::clear_stale_busy(std::uint64_t now) {
  bool cleared = false;
  for (const auto& [buffer, sent_ns] : buffers) {
    auto* busy =
        static_cast<spa_meta_busy*>(spa_buffer_find_meta_data(buffer->buffer, SPA_META_Busy, sizeof(spa_meta_busy)));
    if (busy == nullptr) continue;
    std::uint32_t count = __atomic_load_n(&busy->count, __ATOMIC_SEQ_CST);
    const bool below_zero = count > std::numeric_limits<std::uint32_t>::max() / 2;
    const bool left_behind = count > 0 && left_ns != 0 && sent_ns < left_ns &&
                             now - std::min(sent_ns, now) > kLeftBusyNs;
    if (!below_zero && !left_behind) continue;
    if (__atomic_compare_exchange_n(&busy->count, &count, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      cleared = true;
    }
  }
  return cleared;
}

void PipeWireOutput::State::on_param(std::uint32_t id, const spa_pod* param) {
  if (id != SPA_PARAM_Format) return;
  spare.clear();
  if (param == nullptr) {
    negotiated = false;
    return;
  }
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  const std::uint32_t pixel = info.format == SPA_VIDEO_FORMAT_NV12 ? kPixel420v : kPixelBGRA;
  int index = -1;
  for (std::size_t i = 0; i < kCameraFormats.size(); ++i) {
    const CameraFormat& f = kCameraFormats[i];
    if (f.pixelFormat == pixel && f.width == static_cast<int>(info.size.width) &&
        f.height == static_cast<int>(info.size.height)) {
      index = static_cast<int>(i);
    }
  }
  if (index < 0) {
    negotiated = false;
    return;
  }
  format = kCameraFormats[static_cast<std::size_t>(index)];
  negotiated = true;
  last_buffer_ns = host_time_ns();
  if (events.format_chosen) events.format_chosen(index);

  std::uint8_t storage[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const int stride = stride_of(format);
  const int size = static_cast<int>(packed_size(format));
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_Int(kBufferCount),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(size), SPA_PARAM_BUFFERS_stride,
      SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  pw_stream_update_params(stream, params, 2);
}

void PipeWireOutput::State::connect() {
  if (core != nullptr) return;
  core = pw_context_connect(context, nullptr, 0);
  if (core == nullptr) {
    if (!missing_logged) {
      missing_logged = true;
      log(std::string("no PipeWire daemon (") + std::strerror(errno) + "); retrying every 2 s");
    }
    schedule_retry();
    return;
  }
  missing_logged = false;
  pw_core_add_listener(core, &core_listener, &kCoreEvents, this);
  registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  if (registry != nullptr) pw_registry_add_listener(registry, &registry_listener, &kRegistryEvents, this);
  stream = pw_stream_new(core, "vesmor-camera",
                         pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera",
                                           PW_KEY_NODE_DESCRIPTION, "Vesmor Camera", PW_KEY_NODE_NAME, "vesmor-camera",
                                           nullptr));
  if (stream == nullptr) {
    log(std::string("can't make the PipeWire stream: ") + std::strerror(errno));
    teardown();
    schedule_retry();
    return;
  }
  pw_stream_add_listener(stream, &stream_listener, &kStreamEvents, this);
  std::uint8_t storage[2048];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const spa_pod* params[kCameraFormats.size()];
  for (std::size_t i = 0; i < kCameraFormats.size(); ++i) {
    const CameraFormat& f = kCameraFormats[i];
    spa_rectangle size = SPA_RECTANGLE(static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height));
    spa_fraction rate = SPA_FRACTION(static_cast<std::uint32_t>(kFps), 1);
    params[i] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(spa_format_of(f.pixelFormat)), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
  }
  const int result = pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                       static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                                       params, static_cast<std::uint32_t>(kCameraFormats.size()));
  if (result < 0) {
    log(std::string("can't connect the PipeWire stream: ") + spa_strerror(result));
    teardown();
    schedule_retry();
  }
}

void PipeWireOutput::State::teardown() {
  set_streaming(false);
  spare.clear();
  negotiated = false;
  if (stream != nullptr) {
    spa_hook_remove(&stream_listener);
    pw_stream_destroy(stream);
    stream = nullptr;
  }
  if (registry != nullptr) {
    spa_hook_remove(&registry_listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    registry = nullptr;
  }
  link_outputs.clear();
  if (core != nullptr) {
    spa_hook_remove(&core_listener);
    pw_core_disconnect(core);
    core = nullptr;
  }
}

void PipeWireOutput::State::schedule_retry() {
  if (!retry_fd) return;
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(kRetryNs / 1'000'000'000ull);
  timerfd_settime(retry_fd.get(), 0, &spec, nullptr);
}

PipeWireOutput::PipeWireOutput(EventLoop& loop, Events events, LogSink log)
    : state_(std::make_unique<State>(loop, std::move(events), std::move(log))) {
  static std::once_flag init;
  std::call_once(init, [] { pw_init(nullptr, nullptr); });
  State& s = *state_;
  s.pw = pw_loop_new(nullptr);
  if (s.pw == nullptr) {
    s.log("can't make the PipeWire loop");
    return;
  }
  s.context = pw_context_new(s.pw, nullptr, 0);
  s.pw_fd = pw_loop_get_fd(s.pw);
  pw_loop_enter(s.pw);
  State* raw = &s;
  loop.add(s.pw_fd, EPOLLIN, [raw](std::uint32_t) { pw_loop_iterate(raw->pw, 0); });
  s.retry_fd.reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (s.retry_fd) {
    loop.add(s.retry_fd.get(), EPOLLIN, [raw](std::uint32_t) {
      std::uint64_t expirations = 0;
      if (read(raw->retry_fd.get(), &expirations, sizeof(expirations)) == sizeof(expirations)) raw->connect();
    });
  }
}

PipeWireOutput::~PipeWireOutput() {
  State& s = *state_;
  s.teardown();
  if (s.retry_fd) {
    s.loop.remove(s.retry_fd.get());
    s.retry_fd.reset();
  }
  if (s.pw != nullptr) {
    s.loop.remove(s.pw_fd);
    if (s.context != nullptr) pw_context_destroy(s.context);
    pw_loop_leave(s.pw);
    pw_loop_destroy(s.pw);
  }
}

void PipeWireOutput::start() {
  if (state_->context == nullptr) {
    state_->schedule_retry();
    return;
  }
  state_->connect();
}

std::expected<OutputBuffer, int> PipeWireOutput::dequeue(const CameraFormat& format) {
  State& s = *state_;
  if (s.stream == nullptr || !s.negotiated || !(format == s.format)) return std::unexpected(-1);
  pw_buffer* buffer = nullptr;
  if (!s.spare.empty()) {
    buffer = s.spare.back();
    s.spare.pop_back();
  } else {
    buffer = s.free_buffer();
  }
  const std::uint64_t now = host_time_ns();
  if (buffer == nullptr) {
    // Every buffer is with the readers. One that left while holding some took them for good, and
    // the readers still linked get nothing: after a while, the buffers are set up again.
    if (s.streaming && now - std::min(s.last_buffer_ns, now) > kStarvedNs) {
      if (!s.starved_logged) {
        s.log("no buffer came back from the camera's readers for 0.5 s; setting the buffers up again");
        s.starved_logged = true;
      }
      s.renew_buffers();
    }
    return std::unexpected(kStatusPoolThreshold);
  }
  s.last_buffer_ns = now;
  s.starved_logged = false;
  spa_data& data = buffer->buffer->datas[0];
  if (data.data == nullptr || data.maxsize < packed_size(format)) {
    s.spare.push_back(buffer);
    return std::unexpected(-1);
  }
  OutputBuffer out;
  out.image = packed_view(format, static_cast<std::uint8_t*>(data.data));
  out.id = reinterpret_cast<std::uintptr_t>(buffer);
  return out;
}

std::expected<void, int> PipeWireOutput::queue(const OutputBuffer& out, std::uint64_t pts_ns, std::uint64_t) {
  State& s = *state_;
  auto* buffer = reinterpret_cast<pw_buffer*>(static_cast<std::uintptr_t>(out.id));
  if (s.stream == nullptr) return std::unexpected(-1);
  spa_buffer* b = buffer->buffer;
  b->datas[0].chunk->offset = 0;
  b->datas[0].chunk->size = static_cast<std::uint32_t>(packed_size(out.image.format()));
  b->datas[0].chunk->stride = out.image.strides[0];
  if (auto* header =
          static_cast<spa_meta_header*>(spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)))) {
    header->pts = static_cast<std::int64_t>(pts_ns);
    header->flags = 0;
    header->seq = s.sequence++;
    header->dts_offset = 0;
  }
  const int result = pw_stream_queue_buffer(s.stream, buffer);
  if (result < 0) return std::unexpected(result);
  if (auto sent = s.buffers.find(buffer); sent != s.buffers.end()) sent->second = host_time_ns();
  pw_stream_trigger_process(s.stream);
  return {};
}

void PipeWireOutput::discard(const OutputBuffer& out) {
  state_->spare.push_back(reinterpret_cast<pw_buffer*>(static_cast<std::uintptr_t>(out.id)));
}

}  // namespace vz::camera
