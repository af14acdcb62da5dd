#pragma once
// The failure text of a result, none on success: a test compares a result with the text it
// expects (or with std::nullopt) in one assertion.
#include <expected>
#include <optional>
#include <string>

#include "vz/core/error.h"

namespace vz::test {

inline std::optional<std::string> error_text(const std::expected<void, vz::core::Error>& result) {
  if (result) return std::nullopt;
  return result.error().message;
}

template <typename T>
std::optional<std::string> error_text(const std::expected<T, vz::core::Error>& result) {
  if (result) return std::nullopt;
  return result.error().message;
}

}  // namespace vz::test
