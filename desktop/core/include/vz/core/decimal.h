#pragma once
// Unsigned decimal numbers in names and small files: one or more ASCII digits with an optional
// leading "+", nothing else, and a value that fits the type.
#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace vz::core {

template <std::unsigned_integral T>
[[nodiscard]] std::optional<T> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  T value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace vz::core
