// The PipeWire host's connection and its mirror of the registry: the nodes, devices, clients and
// links we care about, and the "default" metadata, kept up to date on the loop thread.
#include "pipewire/host.h"

#include <pipewire/extensions/metadata.h>

#include "vz/core/json.h"
#include "vz/core/utf8_text.h"

namespace vz::audio::pipewire {

namespace {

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

}  // namespace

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
    if (media_class.starts_with("Audio/Source")) notify(HostChange::kDeviceList, 0);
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
    metadata_ =
        static_cast<pw_proxy*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (metadata_ != nullptr) pw_proxy_add_object_listener(metadata_, &metadata_listener_, &kMetadataEvents, this);
  }
}

void PipeWireHost::on_global_remove(uint32_t id) {
  links_.erase(id);
  if (auto found = nodes_.find(id); found != nodes_.end()) {
    const bool source = found->second->data.media_class.starts_with("Audio/Source");
    spa_hook_remove(&found->second->listener);
    pw_proxy_destroy(found->second->proxy);
    nodes_.erase(found);
    if (source) notify(HostChange::kDeviceList, 0);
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

void PipeWireHost::on_node_info(BoundNode& node, const pw_node_info* info) {
  const std::string old_rate = prop(node.data.props, "audio.rate");
  node.data.state = info->state;
  node.data.inputs = info->n_input_ports;
  node.data.outputs = info->n_output_ports;
  if (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) node.data.props = copy_props(info->props);
  if (node.data.media_class.starts_with("Audio/Source") && prop(node.data.props, "audio.rate") != old_rate &&
      !old_rate.empty())
    notify(HostChange::kNominalRate, node.data.id);
}

void PipeWireHost::on_device_info(BoundDevice& device, const pw_device_info* info) {
  if (info->change_mask & PW_DEVICE_CHANGE_MASK_PROPS) device.props = copy_props(info->props);
}

void PipeWireHost::on_metadata(const char* key, const char* value) {
  if (key == nullptr) {  // everything cleared
    default_source_.clear();
    default_sink_.clear();
    notify(HostChange::kDefaultInput, 0);
    notify(HostChange::kDefaultOutput, 0);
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
    notify(HostChange::kDefaultInput, 0);
  } else {
    if (name == default_sink_) return;
    default_sink_ = name;
    notify(HostChange::kDefaultOutput, 0);
  }
}

}  // namespace vz::audio::pipewire
