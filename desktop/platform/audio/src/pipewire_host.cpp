// The PipeWire backend: one connection and one thread loop for the process. The registry, the
// nodes, devices and links we care about and the "default" metadata are mirrored under the loop's
// lock; streams run their callbacks on the loop thread, so destroying one under the lock waits
// for a running callback.
#include "vz/audio/pipewire_host.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/json.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "vz/audio/host_listeners.h"
#include "vz/core/json.h"
#include "vz/core/utf8_text.h"

namespace vz::audio {
namespace {

constexpr std::size_t kMaxPropertyBytes = 512;
constexpr int kConnectWaitSec = 2;

using Props = std::map<std::string, std::string>;

// Properties are outside input: copied, cut to a sane length, invalid UTF-8 replaced.
Props copy_props(const spa_dict* dict) {
  Props props;
  if (dict == nullptr) return props;
  const spa_dict_item* item;
  spa_dict_for_each(item, dict) {
    if (item->key == nullptr || item->value == nullptr) continue;
    std::string_view value(item->value);
    if (value.size() > kMaxPropertyBytes) value = value.substr(0, kMaxPropertyBytes);
    props[core::lossy_utf8(item->key)] = core::lossy_utf8(value);
  }
  return props;
}

std::string prop(const Props& props, const std::string& key) {
  auto found = props.find(key);
  return found == props.end() ? std::string() : found->second;
}

std::optional<long> number_prop(const Props& props, const std::string& key) {
  const std::string text = prop(props, key);
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

uint32_t channel_count(const Props& props, uint32_t ports) {
  if (auto n = number_prop(props, "audio.channels"); n && *n > 0 && *n <= 64) return static_cast<uint32_t>(*n);
  const std::string position = prop(props, "audio.position");
  if (!position.empty()) {
    uint32_t n = 1;
    for (char c : position) n += c == ',' ? 1 : 0;
    return n;
  }
  return ports;
}

struct NodeData {
  uint32_t id = 0;
  std::string media_class;
  Props props;
  pw_node_state state = PW_NODE_STATE_CREATING;
  uint32_t inputs = 0, outputs = 0;
};

class PipeWireHost;

struct BoundNode {
  PipeWireHost* host = nullptr;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  NodeData data;
};

struct BoundDevice {
  PipeWireHost* host = nullptr;
  uint32_t id = 0;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  Props props;
};

struct BoundClient {
  PipeWireHost* host = nullptr;
  pw_proxy* proxy = nullptr;
  spa_hook listener{};
  Props props;
};

struct StreamUnit;

class PipeWireHost final : public AudioHost, public std::enable_shared_from_this<PipeWireHost> {
 public:
  PipeWireHost();
  ~PipeWireHost() override;
  bool reachable() const { return core_ != nullptr; }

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

  // Loop-thread events.
  void on_global(uint32_t id, const char* type, const spa_dict* props);
  void on_global_remove(uint32_t id);
  void on_node_info(BoundNode& node, const pw_node_info* info);
  void on_device_info(BoundDevice& device, const pw_device_info* info);
  void on_client_info(BoundClient& client, const pw_client_info* info);
  void on_metadata(const char* key, const char* value);
  void on_done(int seq);
  void notify(HostChange change, DeviceId device);

  pw_thread_loop* loop() const { return loop_; }
  pw_core* core() const { return core_; }

 private:
  struct Lock {
    explicit Lock(pw_thread_loop* l) : loop(l) { pw_thread_loop_lock(loop); }
    ~Lock() { pw_thread_loop_unlock(loop); }
    pw_thread_loop* loop;
  };
  void roundtrip();
  InputDevice describe_source(const NodeData& node) const;
  std::string transport_of(const NodeData& node) const;
  const NodeData* sink_node() const;
  std::string uid_of(const NodeData& node) const;
  // A stream's property, else its client's (where programs' ids and pids live).
  std::string stream_prop(const NodeData& node, const std::string& key) const;

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  spa_hook registry_listener_{};
  spa_hook core_listener_{};
  pw_proxy* metadata_ = nullptr;
  spa_hook metadata_listener_{};
  int pending_seq_ = -1;
  bool done_ = false;

  std::map<uint32_t, std::unique_ptr<BoundNode>> nodes_;
  std::map<uint32_t, std::unique_ptr<BoundDevice>> devices_;
  std::map<uint32_t, std::unique_ptr<BoundClient>> clients_;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> links_;  // id → (output node, input node)
  std::string default_source_, default_sink_;                // node names

  HostListeners listeners_;
};

// ---- events ------------------------------------------------------------------------------------

void node_info_event(void* data, const pw_node_info* info) {
  auto* node = static_cast<BoundNode*>(data);
  node->host->on_node_info(*node, info);
}
const pw_node_events kNodeEvents = [] {
  pw_node_events e{};
  e.version = PW_VERSION_NODE_EVENTS;
  e.info = node_info_event;
  return e;
}();

void device_info_event(void* data, const pw_device_info* info) {
  auto* device = static_cast<BoundDevice*>(data);
  device->host->on_device_info(*device, info);
}
const pw_device_events kDeviceEvents = [] {
  pw_device_events e{};
  e.version = PW_VERSION_DEVICE_EVENTS;
  e.info = device_info_event;
  return e;
}();

void client_info_event(void* data, const pw_client_info* info) {
  auto* client = static_cast<BoundClient*>(data);
  client->host->on_client_info(*client, info);
}
const pw_client_events kClientEvents = [] {
  pw_client_events e{};
  e.version = PW_VERSION_CLIENT_EVENTS;
  e.info = client_info_event;
  return e;
}();

int metadata_property_event(void* data, uint32_t subject, const char* key, const char* type, const char* value) {
  (void)type;
  if (subject == PW_ID_CORE) static_cast<PipeWireHost*>(data)->on_metadata(key, value);
  return 0;
}
const pw_metadata_events kMetadataEvents = [] {
  pw_metadata_events e{};
  e.version = PW_VERSION_METADATA_EVENTS;
  e.property = metadata_property_event;
  return e;
}();

void global_event(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
  static_cast<PipeWireHost*>(data)->on_global(id, type, props);
}
void global_remove_event(void* data, uint32_t id) { static_cast<PipeWireHost*>(data)->on_global_remove(id); }
const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = global_event;
  e.global_remove = global_remove_event;
  return e;
}();

void core_done_event(void* data, uint32_t id, int seq) {
  if (id == PW_ID_CORE) static_cast<PipeWireHost*>(data)->on_done(seq);
}
const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.done = core_done_event;
  return e;
}();

// ---- host --------------------------------------------------------------------------------------

PipeWireHost::PipeWireHost() {
  pw_init(nullptr, nullptr);
  loop_ = pw_thread_loop_new("vz-pipewire", nullptr);
  if (loop_ == nullptr) return;
  context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
  if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) return;
  Lock lock(loop_);
  core_ = pw_context_connect(context_, nullptr, 0);
  if (core_ == nullptr) return;
  pw_core_add_listener(core_, &core_listener_, &kCoreEvents, this);
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(registry_, &registry_listener_, &kRegistryEvents, this);
  roundtrip();  // the globals
  roundtrip();  // the bound objects' info
}

PipeWireHost::~PipeWireHost() {
  if (loop_ != nullptr) pw_thread_loop_stop(loop_);
  for (auto& [id, node] : nodes_) pw_proxy_destroy(node->proxy);
  for (auto& [id, device] : devices_) pw_proxy_destroy(device->proxy);
  for (auto& [id, client] : clients_) pw_proxy_destroy(client->proxy);
  if (metadata_ != nullptr) pw_proxy_destroy(metadata_);
  if (registry_ != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  if (core_ != nullptr) pw_core_disconnect(core_);
  if (context_ != nullptr) pw_context_destroy(context_);
  if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
}

void PipeWireHost::roundtrip() {
  done_ = false;
  pending_seq_ = pw_core_sync(core_, PW_ID_CORE, 0);
  while (!done_) {
    if (pw_thread_loop_timed_wait(loop_, kConnectWaitSec) != 0) break;
  }
}

void PipeWireHost::on_done(int seq) {
  if (seq != pending_seq_) return;
  done_ = true;
  pw_thread_loop_signal(loop_, false);
}

void PipeWireHost::notify(HostChange change, DeviceId device) { listeners_.notify(change, device); }

void PipeWireHost::on_global(uint32_t id, const char* type, const spa_dict* dict) {
  const Props props = copy_props(dict);
  if (std::string_view(type) == PW_TYPE_INTERFACE_Node) {
    const std::string media_class = prop(props, "media.class");
    if (media_class != "Audio/Source" && media_class != "Audio/Source/Virtual" && media_class != "Audio/Sink" &&
        media_class != "Stream/Input/Audio")
      return;
    auto node = std::make_unique<BoundNode>();
    node->host = this;
    node->data.id = id;
    node->data.media_class = media_class;
    node->data.props = props;
    node->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (node->proxy == nullptr) return;
    pw_proxy_add_object_listener(node->proxy, &node->listener, &kNodeEvents, node.get());
    nodes_[id] = std::move(node);
    if (media_class.starts_with("Audio/Source")) notify(HostChange::device_list, 0);
  } else if (std::string_view(type) == PW_TYPE_INTERFACE_Device) {
    auto device = std::make_unique<BoundDevice>();
    device->host = this;
    device->id = id;
    device->props = props;
    device->proxy =
        static_cast<pw_proxy*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Device, PW_VERSION_DEVICE, 0));
    if (device->proxy == nullptr) return;
    pw_proxy_add_object_listener(device->proxy, &device->listener, &kDeviceEvents, device.get());
    devices_[id] = std::move(device);
  } else if (std::string_view(type) == PW_TYPE_INTERFACE_Client) {
    auto client = std::make_unique<BoundClient>();
    client->host = this;
    client->props = props;
    client->proxy =
        static_cast<pw_proxy*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
    if (client->proxy == nullptr) return;
    pw_proxy_add_object_listener(client->proxy, &client->listener, &kClientEvents, client.get());
    clients_[id] = std::move(client);
  } else if (std::string_view(type) == PW_TYPE_INTERFACE_Link) {
    const auto out = number_prop(props, "link.output.node");
    const auto in = number_prop(props, "link.input.node");
    if (out && in) links_[id] = {static_cast<uint32_t>(*out), static_cast<uint32_t>(*in)};
  } else if (std::string_view(type) == PW_TYPE_INTERFACE_Metadata && metadata_ == nullptr &&
             prop(props, "metadata.name") == "default") {
    metadata_ = static_cast<pw_proxy*>(
        pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (metadata_ != nullptr)
      pw_proxy_add_object_listener(metadata_, &metadata_listener_, &kMetadataEvents, this);
  }
}

void PipeWireHost::on_global_remove(uint32_t id) {
  links_.erase(id);
  if (auto found = nodes_.find(id); found != nodes_.end()) {
    const bool source = found->second->data.media_class.starts_with("Audio/Source");
    spa_hook_remove(&found->second->listener);
    pw_proxy_destroy(found->second->proxy);
    nodes_.erase(found);
    if (source) notify(HostChange::device_list, 0);
  }
  if (auto found = devices_.find(id); found != devices_.end()) {
    spa_hook_remove(&found->second->listener);
    pw_proxy_destroy(found->second->proxy);
    devices_.erase(found);
  }
  if (auto found = clients_.find(id); found != clients_.end()) {
    spa_hook_remove(&found->second->listener);
    pw_proxy_destroy(found->second->proxy);
    clients_.erase(found);
  }
}

void PipeWireHost::on_client_info(BoundClient& client, const pw_client_info* info) {
  if (info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) client.props = copy_props(info->props);
}

std::string PipeWireHost::stream_prop(const NodeData& node, const std::string& key) const {
  std::string value = prop(node.props, key);
  if (!value.empty()) return value;
  const auto client = number_prop(node.props, PW_KEY_CLIENT_ID);
  if (!client) return value;
  auto found = clients_.find(static_cast<uint32_t>(*client));
  return found == clients_.end() ? value : prop(found->second->props, key);
}

void PipeWireHost::on_node_info(BoundNode& node, const pw_node_info* info) {
  const std::string old_rate = prop(node.data.props, "audio.rate");
  node.data.state = info->state;
  node.data.inputs = info->n_input_ports;
  node.data.outputs = info->n_output_ports;
  if (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) node.data.props = copy_props(info->props);
  if (node.data.media_class.starts_with("Audio/Source") && prop(node.data.props, "audio.rate") != old_rate &&
      !old_rate.empty())
    notify(HostChange::nominal_rate, node.data.id);
}

void PipeWireHost::on_device_info(BoundDevice& device, const pw_device_info* info) {
  if (info->change_mask & PW_DEVICE_CHANGE_MASK_PROPS) device.props = copy_props(info->props);
}

void PipeWireHost::on_metadata(const char* key, const char* value) {
  if (key == nullptr) {  // everything cleared
    default_source_.clear();
    default_sink_.clear();
    notify(HostChange::default_input, 0);
    notify(HostChange::default_output, 0);
    return;
  }
  const std::string_view k(key);
  if (k != "default.audio.source" && k != "default.audio.sink") return;
  std::string name;
  if (value != nullptr) {
    const core::Json parsed = core::Json::parse(value, nullptr, false);
    if (parsed.is_object() && parsed.contains("name") && parsed["name"].is_string())
      name = core::lossy_utf8(parsed["name"].get<std::string>().substr(0, kMaxPropertyBytes));
  }
  if (k == "default.audio.source") {
    if (name == default_source_) return;
    default_source_ = name;
    notify(HostChange::default_input, 0);
  } else {
    if (name == default_sink_) return;
    default_sink_ = name;
    notify(HostChange::default_output, 0);
  }
}

std::string PipeWireHost::uid_of(const NodeData& node) const {
  const std::string own = prop(node.props, "vesmor.device.uid");
  return own.empty() ? prop(node.props, "node.name") : own;
}

std::string PipeWireHost::transport_of(const NodeData& node) const {
  if (prop(node.props, "node.virtual") == "true") return "virtual";
  const auto device_id = number_prop(node.props, "device.id");
  if (!device_id) return "virtual";
  auto found = devices_.find(static_cast<uint32_t>(*device_id));
  if (found == devices_.end()) return "other";
  const std::string bus = prop(found->second->props, "device.bus");
  const std::string form = prop(found->second->props, "device.form-factor");
  if (bus == "usb") return "usb";
  if (bus == "bluetooth") return "bluetooth";
  if ((bus == "pci" || bus == "platform") && (form.empty() || form == "internal")) return "built-in";
  return "other";
}

InputDevice PipeWireHost::describe_source(const NodeData& node) const {
  InputDevice device;
  device.id = node.id;
  device.uid = uid_of(node);
  device.name = prop(node.props, "node.description");
  device.transport = transport_of(node);
  device.input_channels = channel_count(node.props, node.outputs);
  if (device.input_channels == 0) device.input_channels = 1;  // ports not created yet: the stream adapts
  device.nominal_rate = static_cast<double>(number_prop(node.props, "audio.rate").value_or(48000));
  device.latency_frames = 0;  // each block's own delay is taken from the stream's time report
  return device;
}

std::vector<InputDevice> PipeWireHost::input_devices() {
  if (!reachable()) return {};
  Lock lock(loop_);
  std::vector<InputDevice> out;
  for (const auto& [id, node] : nodes_)
    if (node->data.media_class.starts_with("Audio/Source")) out.push_back(describe_source(node->data));
  return out;
}

std::optional<DeviceId> PipeWireHost::default_input() {
  if (!reachable()) return std::nullopt;
  Lock lock(loop_);
  for (const auto& [id, node] : nodes_)
    if (node->data.media_class.starts_with("Audio/Source") && prop(node->data.props, "node.name") == default_source_)
      return id;
  return std::nullopt;
}

const NodeData* PipeWireHost::sink_node() const {
  for (const auto& [id, node] : nodes_)
    if (node->data.media_class == "Audio/Sink" && prop(node->data.props, "node.name") == default_sink_)
      return &node->data;
  return nullptr;
}

std::optional<OutputDevice> PipeWireHost::default_output() {
  if (!reachable()) return std::nullopt;
  Lock lock(loop_);
  const NodeData* sink = sink_node();
  if (sink == nullptr) return std::nullopt;
  return OutputDevice{prop(sink->props, "node.description"), transport_of(*sink),
                      static_cast<double>(number_prop(sink->props, "audio.rate").value_or(0)),
                      channel_count(sink->props, sink->inputs)};
}

uint64_t PipeWireHost::add_listener(HostListener listener) { return listeners_.add(std::move(listener)); }

void PipeWireHost::remove_listener(uint64_t id) { listeners_.remove(id); }

std::expected<InputFormat, std::string> PipeWireHost::input_format(DeviceId device) {
  if (!reachable()) return std::unexpected(*os_status_error(-ECONNREFUSED, "the device format"));
  Lock lock(loop_);
  auto found = nodes_.find(device);
  if (found == nodes_.end() || !found->second->data.media_class.starts_with("Audio/Source"))
    return std::unexpected(*os_status_error(-ENODEV, "the device format"));
  const InputDevice d = describe_source(found->second->data);
  return InputFormat{d.nominal_rate, d.input_channels};
}

// ---- streams -----------------------------------------------------------------------------------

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
  ~StreamUnit() override {
    pw_thread_loop_lock(host->loop());
    if (stream != nullptr) pw_stream_destroy(stream);
    pw_thread_loop_unlock(host->loop());
  }
};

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
    pw_time time{};
    std::optional<uint64_t> start;
    if (pw_stream_get_time_n(unit->stream, &time, sizeof time) == 0 && time.now > 0 && time.rate.denom > 0) {
      // now: when this graph cycle began; delay: how long ago the newest sample left the device.
      const double delay_ns = static_cast<double>(time.delay) * 1e9 * time.rate.num / time.rate.denom;
      const double start_ns = static_cast<double>(time.now) - std::max(0.0, delay_ns) - n * 1e9 / unit->rate;
      start = start_ns > 0 ? static_cast<uint64_t>(start_ns) : 0;
    }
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
std::optional<std::string> connect_stream(pw_thread_loop* loop, StreamUnit& unit, spa_direction direction,
                                          const std::string& step) {
  uint8_t pod_buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_buffer, sizeof pod_buffer);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32P;
  info.rate = static_cast<uint32_t>(std::llround(unit.rate));
  info.channels = unit.channels;
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  const int connected =
      pw_stream_connect(unit.stream, direction, PW_ID_ANY,
                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  if (connected < 0) return os_status_error(connected, step);
  timespec deadline{};
  pw_thread_loop_get_time(loop, &deadline, static_cast<int64_t>(kConnectWaitSec) * SPA_NSEC_PER_SEC);
  while (unit.state == PW_STREAM_STATE_CONNECTING || unit.state == PW_STREAM_STATE_UNCONNECTED) {
    if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) return os_status_error(-ETIMEDOUT, step);
  }
  if (unit.state == PW_STREAM_STATE_ERROR) return os_status_error(-EIO, step);
  return std::nullopt;
}

pw_properties* stream_props(const char* category) {
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, category,
                                           PW_KEY_MEDIA_ROLE, "Communication", PW_KEY_APP_ID,
                                           std::string(kOwnApplicationId).c_str(), PW_KEY_APP_NAME, "Vesmor", nullptr);
  return props;
}

std::expected<std::unique_ptr<Unit>, std::string> PipeWireHost::start_input(DeviceId device, double rate,
                                                                           InputCallback callback) {
  const std::string step = "the capture stream";
  if (!reachable()) return std::unexpected(*os_status_error(-ECONNREFUSED, step));
  auto unit = std::make_unique<StreamUnit>();
  unit->host = shared_from_this();
  unit->input = std::move(callback);
  unit->rate = rate;
  Lock lock(loop_);
  auto found = nodes_.find(device);
  if (found == nodes_.end()) return std::unexpected(*os_status_error(-ENODEV, step));
  unit->channels = std::max<uint32_t>(1, channel_count(found->second->data.props, found->second->data.outputs));
  pw_properties* props = stream_props("Capture");
  pw_properties_set(props, PW_KEY_TARGET_OBJECT, prop(found->second->data.props, "node.name").c_str());
  pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
  unit->stream = pw_stream_new(core_, "Vesmor capture", props);
  if (unit->stream == nullptr) return std::unexpected(*os_status_error(-errno, step));
  pw_stream_add_listener(unit->stream, &unit->listener, &kCaptureEvents, unit.get());
  if (auto error = connect_stream(loop_, *unit, PW_DIRECTION_INPUT, step)) {
    pw_stream_destroy(unit->stream);
    unit->stream = nullptr;
    return std::unexpected(*error);
  }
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
  if (unit->stream == nullptr) return std::unexpected(*os_status_error(-errno, step));
  pw_stream_add_listener(unit->stream, &unit->listener, &kPlaybackEvents, unit.get());
  if (auto error = connect_stream(loop_, *unit, PW_DIRECTION_OUTPUT, step)) {
    pw_stream_destroy(unit->stream);
    unit->stream = nullptr;
    return std::unexpected(*error);
  }
  return unit;
}

bool PipeWireHost::device_is_read(const std::string& uid) {
  if (!reachable()) return false;
  Lock lock(loop_);
  std::set<uint32_t> sources;
  for (const auto& [id, node] : nodes_)
    if (node->data.media_class.starts_with("Audio/Source") && uid_of(node->data) == uid) sources.insert(id);
  for (const auto& [id, link] : links_) {
    if (!sources.contains(link.first)) continue;
    auto reader = nodes_.find(link.second);
    if (reader != nodes_.end() && reader->second->data.media_class == "Stream/Input/Audio") return true;
  }
  return false;
}

std::optional<std::vector<uint32_t>> PipeWireHost::process_objects() {
  if (!reachable()) return std::nullopt;
  Lock lock(loop_);
  std::vector<uint32_t> out;
  for (const auto& [id, node] : nodes_)
    if (node->data.media_class == "Stream/Input/Audio") out.push_back(id);
  return out;
}

std::optional<bool> PipeWireHost::running_input(uint32_t object) {
  Lock lock(loop_);
  auto found = nodes_.find(object);
  if (found == nodes_.end()) return std::nullopt;
  return found->second->data.state == PW_NODE_STATE_RUNNING;
}

std::optional<pid_t> PipeWireHost::pid(uint32_t object) {
  Lock lock(loop_);
  auto found = nodes_.find(object);
  if (found == nodes_.end()) return std::nullopt;
  const Props pid_prop{{"pid", stream_prop(found->second->data, PW_KEY_APP_PROCESS_ID)}};
  const auto value = number_prop(pid_prop, "pid");
  if (!value) return std::nullopt;  // a pid that is not a number is a failed read
  return static_cast<pid_t>(*value);
}

std::optional<std::string> PipeWireHost::bundle_id(uint32_t object) {
  Lock lock(loop_);
  auto found = nodes_.find(object);
  if (found == nodes_.end()) return std::nullopt;
  for (const char* key : {"pipewire.access.portal.app_id", PW_KEY_APP_ID, PW_KEY_APP_PROCESS_BINARY}) {
    std::string value = stream_prop(found->second->data, key);
    if (!value.empty()) return value;
  }
  return std::string();
}

// Answers as a host without a reachable daemon.
class UnreachableHost final : public AudioHost {
 public:
  std::vector<InputDevice> input_devices() override { return {}; }
  std::optional<DeviceId> default_input() override { return std::nullopt; }
  std::optional<OutputDevice> default_output() override { return std::nullopt; }
  uint64_t add_listener(HostListener) override { return 0; }
  void remove_listener(uint64_t) override {}
  std::expected<InputFormat, std::string> input_format(DeviceId) override {
    return std::unexpected(*os_status_error(-ECONNREFUSED, "the device format"));
  }
  std::expected<std::unique_ptr<Unit>, std::string> start_input(DeviceId, double, InputCallback) override {
    return std::unexpected(*os_status_error(-ECONNREFUSED, "the capture stream"));
  }
  std::expected<OutputDevice, std::string> output_format() override {
    return std::unexpected(std::string("no default output unit"));
  }
  std::expected<std::unique_ptr<Unit>, std::string> start_output(double, uint32_t, RenderCallback) override {
    return std::unexpected(std::string("no default output unit"));
  }
  bool device_is_read(const std::string&) override { return false; }
  std::optional<std::vector<uint32_t>> process_objects() override { return std::nullopt; }
  std::optional<bool> running_input(uint32_t) override { return std::nullopt; }
  std::optional<pid_t> pid(uint32_t) override { return std::nullopt; }
  std::optional<std::string> bundle_id(uint32_t) override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<AudioHost> make_pipewire_host() {
  auto host = std::make_shared<PipeWireHost>();
  if (!host->reachable()) return std::make_shared<UnreachableHost>();
  return host;
}

}  // namespace vz::audio
