// Reading the properties of PipeWire objects, which are outside input.
#include "pipewire/host.h"

#include <charconv>

#include "vz/core/utf8_text.h"

namespace vz::audio::pipewire {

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

}  // namespace vz::audio::pipewire
