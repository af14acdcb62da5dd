#pragma once
// Replaces every occurrence of a text, left to right, never inside what was put in.
#include <string>
#include <string_view>

namespace vz::core {

inline void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace vz::core
