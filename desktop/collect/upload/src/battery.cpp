#include "vz/collect/upload/battery.h"

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "vz/core/files.h"

namespace vz::collect {
namespace {

// One short attribute file without its line break.
std::optional<std::string> attribute(const std::filesystem::path& file) {
  auto text = core::read_file_capped(file, 256);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' ')) text->pop_back();
  return std::move(*text);
}

}  // namespace

bool BatterySource::low(std::uint8_t min_percent) const {
  std::error_code error;
  std::filesystem::directory_iterator it(supplies_, error);
  if (error) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return false;
    const std::filesystem::path supply = it->path();
    if (attribute(supply / "type") != "Battery") continue;
    if (attribute(supply / "status") != "Discharging") continue;
    const std::optional<std::string> capacity = attribute(supply / "capacity");
    if (!capacity) continue;
    unsigned percent = 0;
    const auto [end, parsed] = std::from_chars(capacity->data(), capacity->data() + capacity->size(), percent);
    if (parsed != std::errc() || end != capacity->data() + capacity->size()) continue;
    if (percent < min_percent) return true;
  }
  return false;
}

}  // namespace vz::collect
