// Other programs' capture streams as the PipeWire host sees them: who reads a device, which
// streams run, and the pid and application id behind each.
#include "pipewire/host.h"

#include <set>

namespace vz::audio::pipewire {

std::string PipeWireHost::stream_prop(const NodeData& node, const std::string& key) const {
  std::string value = prop(node.props, key);
  if (!value.empty()) return value;
  const auto client = number_prop(node.props, PW_KEY_CLIENT_ID);
  if (!client) return value;
  auto found = clients_.find(static_cast<uint32_t>(*client));
  return found == clients_.end() ? value : prop(found->second->props, key);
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

}  // namespace vz::audio::pipewire
