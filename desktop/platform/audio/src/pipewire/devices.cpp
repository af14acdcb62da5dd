// The PipeWire host's devices: the sources it offers as input devices, the default input and
// output, and a device's format.
#include "pipewire/host.h"

#include <cerrno>

namespace vz::audio::pipewire {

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
  if (!reachable()) return std::unexpected(os_status_error(-ECONNREFUSED, "the device format").error().message);
  Lock lock(loop_);
  auto found = nodes_.find(device);
  if (found == nodes_.end() || !found->second->data.media_class.starts_with("Audio/Source"))
    return std::unexpected(os_status_error(-ENODEV, "the device format").error().message);
  const InputDevice d = describe_source(found->second->data);
  return InputFormat{d.nominal_rate, d.input_channels};
}

}  // namespace vz::audio::pipewire
