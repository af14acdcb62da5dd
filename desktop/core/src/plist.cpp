#include "vz/core/plist.h"

#include <string>

namespace vz::core {

std::optional<std::string> plist_string(std::string_view text, std::string_view key) {
  const std::string key_tag = "<key>" + std::string(key) + "</key>";
  const std::size_t at = text.find(key_tag);
  if (at == std::string_view::npos) return std::nullopt;
  constexpr std::string_view kOpen = "<string>";
  constexpr std::string_view kClose = "</string>";
  const std::size_t open = text.find(kOpen, at + key_tag.size());
  if (open == std::string_view::npos) return std::nullopt;
  // Between the key and its value there is no other key: otherwise the value belongs to a later one.
  const std::string_view between = text.substr(at + 5, open - (at + 5));
  if (between.find("<key>") != std::string_view::npos) return std::nullopt;
  const std::size_t begin = open + kOpen.size();
  const std::size_t close = text.find(kClose, begin);
  if (close == std::string_view::npos) return std::nullopt;
  // White space around the value is the file's layout, not the value.
  std::string_view value = text.substr(begin, close - begin);
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const std::size_t first = value.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  value = value.substr(first, value.find_last_not_of(kSpace) - first + 1);
  return std::string(value);
}

}  // namespace vz::core
